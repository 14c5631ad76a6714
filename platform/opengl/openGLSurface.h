// Window-server drawing surfaces on this host: a surface is a frame buffer of 32-bit pixels
// in shared memory, registered under a numeric id in the user's run folder so that another
// process of the same user (the VM process's console) can open it by that id and paint into
// it. The contexts below hand a view's surface id out, as CGLGetSurface does.
#pragma once

#include "vm_basic_types.h"

typedef int32 CGSSurfaceID;
typedef int32 CGSWindowID;
typedef int32 CGSConnectionID;

// Larger surfaces are refused.
enum { kOpenGLSurfaceMaxSide = 16384 };

struct OpenGLSurface;

// A black frame buffer of width x height pixels under a new id; NULL (logged) when a side is
// 0 or above the limit or the buffer cannot be made.
OpenGLSurface *OpenGLSurface_Create(uint32 width, uint32 height);
// Maps the frame buffer registered under id by a live process of this user; NULL when there
// is none or its header does not fit the buffer.
OpenGLSurface *OpenGLSurface_Open(CGSSurfaceID id);
// surface (NULL, or opened by OpenGLSurface_Open) when it still maps the frame buffer
// registered under id; otherwise closes it and answers OpenGLSurface_Open(id). Painting the
// same surface again this way spares mapping it afresh.
OpenGLSurface *OpenGLSurface_Reopen(OpenGLSurface *surface, CGSSurfaceID id);
// Unmaps; the creator's close also removes the id.
void OpenGLSurface_Close(OpenGLSurface *surface);

CGSSurfaceID OpenGLSurface_GetID(const OpenGLSurface *surface);
uint32 OpenGLSurface_GetWidth(const OpenGLSurface *surface);
uint32 OpenGLSurface_GetHeight(const OpenGLSurface *surface);
// Row after row, width pixels each, 0xAARRGGBB.
uint32 *OpenGLSurface_GetPixels(OpenGLSurface *surface);
void OpenGLSurface_Fill(OpenGLSurface *surface, uint32 pixel);

// A drawing context bound to one host window; its surface exists once it was sized.
typedef struct CGLContextObject *CGLContextObj;
typedef int CGLError;
enum { kCGLNoError = 0, kCGLBadDrawable = 10012 };

CGLContextObj CGLContext_Create(void);
void CGLContext_Destroy(CGLContextObj ctx);
// Binds the context to the window and gives its surface this size, making a new surface
// (black, with a new id) when the size changed; 0 x 0 drops the surface.
void CGLContext_SetDrawable(CGLContextObj ctx, CGSWindowID window, uint32 width, uint32 height);
OpenGLSurface *CGLContext_GetSurfaceObject(CGLContextObj ctx);
// The surface of the context for the window *wid names; *sid 0 and kCGLBadDrawable while
// none exists yet or when the context is bound to another window.
CGLError CGLGetSurface(CGLContextObj ctx, CGSConnectionID *cid, CGSWindowID *wid,
                       CGSSurfaceID *sid);
// Fills the surface with the colour, 0xAARRGGBB (glClear).
void CGLContext_Clear(CGLContextObj ctx, uint32 pixel);

// The window server's surfaces of a window: those of the contexts bound to it that have one,
// in the order the contexts were made. Both answer 0, or kCGSSurfaceIllegalArgument for a
// window number of 0 or less or a negative count; the list fills at most count ids and
// *listed tells how many it filled.
enum { kCGSSurfaceIllegalArgument = 1001 };
int CGSGetSurfaceCount(CGSConnectionID cid, CGSWindowID wid, int *count);
int CGSGetSurfaceList(CGSConnectionID cid, CGSWindowID wid, int count, CGSSurfaceID *ids,
                      int *listed);
