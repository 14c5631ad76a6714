// The OpenGL version this host's graphics answer, as the display settings ask for it: the
// configured version text, or none where the host has no OpenGL.
#pragma once

// The text GL_VERSION reads ("<major>.<minor> ..."); null when there is no OpenGL.
const char *DUIOpenGLVersionString();
// version null: no OpenGL. The text is copied.
void DUISetOpenGLVersionString(const char *version);
// OpenGL 1.4 or later, read from the leading "<major>.<minor>" of version; NO for null.
bool DUIOpenGLVersionSupports3D(const char *version);
