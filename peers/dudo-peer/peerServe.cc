/*
 * Sets up a peer's database and hands it to one subscriber. PeerServe_OpenDb must succeed before
 * PeerServe_Publish, which uses the db and poll it stored in PeerDb. PeerServe_WriteArgv needs
 * neither.
 */
#include "peerServe.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "dudoCnx.h"
#include "dudoPipe_Streams.h"
#include "onPoll.h"
#include "pollDefault.h"

bool PeerServe_OpenDb(PeerDb *peer)
{
    Poll_InitDefaultLocked();
    peer->poll = DudoPoll_Alloc(PollClassSet_Singleton(POLL_CLASS_MAIN));
    // The chain stops at the first failure, so the context is allocated on a database that exists.
    return peer->poll != NULL && Dudo_AllocDb(&peer->db) == DUDO_S_OK &&
           Dudo_AllocCtx(peer->db, &peer->ctx) == DUDO_S_OK;
}

DudoRet PeerServe_Publish(PeerDb *peer, int fd, char *cnxPath)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    IDudoPipe *pipe = DudoPipe_AllocOnStreams(fd, FALSE);
    if (pipe == NULL) {
        close(fd);
        return DUDO_E_NO_MEMORY;
    }
    // This reference covers the call and is dropped right after it, whatever the result.
    pipe->AddRef(pipe);
    DudoRet ret = Dudo_AddPipeCnx(peer->db, DUDO_CNX_PUB, pipe, peer->poll, cnxPath);
    pipe->Release(pipe);
    return ret;
}

void PeerServe_WriteArgv(const char *path, int argc, char **argv)
{
    std::string text;
    for (int i = 0; i < argc; i++) {
        text += std::string(argv[i]) + "\n";
    }
    std::string partial = std::string(path) + ".part";
    int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd != -1) {
        ssize_t n = write(fd, text.data(), text.size());
        close(fd);
        // After a short write, path keeps its former content and the ".part" file stays.
        if (n == (ssize_t)text.size()) {
            rename(partial.c_str(), path);
        }
    }
}
