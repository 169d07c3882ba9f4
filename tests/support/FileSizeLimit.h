// A full disk as a test makes one, for one scope.
#pragma once

#include <signal.h>
#include <sys/resource.h>

// The largest file this process may write, as a full disk of that size would allow; SIGXFSZ is
// ignored so that a write past it fails with EFBIG instead of ending the process.
class tFileSizeLimit {
  public:
    explicit tFileSizeLimit(rlim_t Bytes) {
        getrlimit(RLIMIT_FSIZE, &Saved);
        OldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = Saved;
        limit.rlim_cur = Bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~tFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &Saved);
        signal(SIGXFSZ, OldHandler);
    }

  private:
    rlimit Saved{};
    sighandler_t OldHandler;
};
