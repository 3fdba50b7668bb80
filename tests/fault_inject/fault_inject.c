/* Fault injection for the real wallet binary, loaded with LD_PRELOAD.
 *
 * It counts the process's calls of eight kinds and can make the Nth call of
 * one kind fail or kill the process around it:
 *
 *   FAULT_CALL   open (open, open64, openat, their _2 forms; an unnamed
 *                file's O_TMPFILE open is traced as "DIR (O_TMPFILE)"),
 *                write, fsync (fsync and fdatasync of anything but a
 *                directory), fchmod, rename (rename, renameat, renameat2),
 *                close, dirsync (fsync or fdatasync of a directory), link
 *                (link, linkat: how an unnamed file gets its name)
 *   FAULT_N      which call of that kind, from 1
 *   FAULT_MODE   eio, enospc (the call fails with that errno; a failing
 *                close still releases the descriptor, as Linux does),
 *                kill-before, kill-after (SIGKILL just before or just after
 *                the real call), delay (the call runs FAULT_DELAY_MS
 *                late, default 300: to hold a writer inside a window)
 *   FAULT_TRACE  a file to which every counted call appends one line,
 *                "KIND N DETAIL", and a fault "fault KIND N MODE" just
 *                before it acts; a counting run sets only this
 *   FAULT_NO_LINKS  set: the process runs as on a file system without hard
 *                links or unnamed files (FAT, say): every link and linkat
 *                fails with EPERM, every O_TMPFILE open with EOPNOTSUPP;
 *                they are still counted, and a fault on one acts as usual
 *
 * Only calls that reach libc through its exported symbols are seen: the
 * program's own file code, not stdio's internal writes. Nothing runs before
 * the first intercepted call, and without the variables every call goes
 * straight to libc. Under AddressSanitizer, preload the sanitizer runtime
 * first and this library second: the runtime's interceptors then reach the
 * real functions through this library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

enum kind { K_OPEN, K_WRITE, K_FSYNC, K_FCHMOD, K_RENAME, K_CLOSE, K_DIRSYNC, K_LINK, K_COUNT };
static const char* const kind_names[K_COUNT] = {"open",   "write", "fsync",   "fchmod",
                                                "rename", "close", "dirsync", "link"};

enum mode { M_NONE, M_EIO, M_ENOSPC, M_KILL_BEFORE, M_KILL_AFTER, M_DELAY };
static const char* const mode_names[] = {"none", "eio", "enospc", "kill-before", "kill-after", "delay"};

struct config {
  int ready;
  int kind; /* -1: no fault */
  unsigned long n;
  enum mode mode;
  unsigned long delay_ms;
  const char* trace;
  int no_links;
};

static struct config cfg;
static unsigned long calls[K_COUNT];

static enum mode parse_mode(const char* text) {
  for (int m = M_EIO; m <= M_DELAY; ++m) {
    if (strcmp(text, mode_names[m]) == 0) return (enum mode)m;
  }
  return M_NONE;
}

/* The wallet is single-threaded; a second reader of the environment would
 * only repeat the same work. */
static const struct config* config(void) {
  if (cfg.ready) return &cfg;
  cfg.kind = -1;
  cfg.trace = getenv("FAULT_TRACE");
  cfg.no_links = getenv("FAULT_NO_LINKS") != NULL;
  const char* call = getenv("FAULT_CALL");
  const char* n = getenv("FAULT_N");
  const char* mode = getenv("FAULT_MODE");
  if (call != NULL && n != NULL && mode != NULL) {
    for (int k = 0; k < K_COUNT; ++k) {
      if (strcmp(call, kind_names[k]) == 0) cfg.kind = k;
    }
    cfg.n = strtoul(n, NULL, 10);
    cfg.mode = parse_mode(mode);
    const char* delay = getenv("FAULT_DELAY_MS");
    cfg.delay_ms = delay != NULL ? strtoul(delay, NULL, 10) : 300;
    if (cfg.n == 0 || cfg.mode == M_NONE) cfg.kind = -1;
  }
  cfg.ready = 1;
  return &cfg;
}

/* Raw system calls, so that tracing is neither counted nor faulted. */
static void trace_line(const char* line) {
  const char* path = config()->trace;
  if (path == NULL) return;
  long fd = syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  syscall(SYS_write, (int)fd, line, strlen(line));
  syscall(SYS_close, (int)fd);
}

static void kill_self(void) {
  syscall(SYS_kill, syscall(SYS_getpid), SIGKILL);
  for (;;) pause();
}

/* Counts the call; returns the mode that applies to it. */
static enum mode begin(enum kind k, const char* detail) {
  const int saved = errno;
  const struct config* c = config();
  const unsigned long index = ++calls[k];
  char line[512];
  snprintf(line, sizeof line, "%s %lu %s\n", kind_names[k], index, detail);
  trace_line(line);
  enum mode m = M_NONE;
  if (c->kind == (int)k && c->n == index) {
    m = c->mode;
    snprintf(line, sizeof line, "fault %s %lu %s\n", kind_names[k], index, mode_names[m]);
    trace_line(line);
    if (m == M_KILL_BEFORE) kill_self();
    if (m == M_DELAY) {
      const struct timespec pause_for = {(time_t)(c->delay_ms / 1000), (long)(c->delay_ms % 1000) * 1000000L};
      nanosleep(&pause_for, NULL);
      m = M_NONE;
    }
  }
  errno = saved;
  return m;
}

/* What the call returns once the real one (if any) has run. */
static long finish(enum mode m, long result) {
  if (m == M_KILL_AFTER) kill_self();
  if (m == M_EIO || m == M_ENOSPC) {
    errno = m == M_EIO ? EIO : ENOSPC;
    return -1;
  }
  return result;
}

static int fails(enum mode m) { return m == M_EIO || m == M_ENOSPC; }

static void* next(const char* name) {
  void* fn = dlsym(RTLD_NEXT, name);
  if (fn == NULL) {
    static const char msg[] = "fault_inject: a libc function is missing\n";
    syscall(SYS_write, 2, msg, sizeof msg - 1);
    abort();
  }
  return fn;
}

#define REAL(ret, name, params)    \
  static ret(*real_##name) params; \
  if (real_##name == NULL) real_##name = (ret(*) params)next(#name)

static int needs_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

/* open and its kin take a mode argument only when they may create a file. */
#define OPTIONAL_MODE(flags)        \
  mode_t mode = 0;                  \
  if (needs_mode(flags)) {          \
    va_list ap;                     \
    va_start(ap, flags);            \
    mode = (mode_t)va_arg(ap, int); \
    va_end(ap);                     \
  }

/* Records the call, then fails it or lets it through, and kills the process
 * before or after it, as the mode of this call says. */
#define AROUND(type, begin_expr, real_call)                \
  do {                                                     \
    const enum mode m_ = (begin_expr);                     \
    return (type)finish(m_, fails(m_) ? -1 : (real_call)); \
  } while (0)

/* As AROUND, but a call that the simulated file system does not support
 * (unsupported: its errno, or 0) fails with that errno unless a fault has
 * struck it. */
#define AROUND_UNLESS(type, begin_expr, unsupported, real_call) \
  do {                                                          \
    const enum mode m_ = (begin_expr);                          \
    const int no_ = (unsupported);                              \
    if (!fails(m_) && no_ != 0) {                               \
      errno = no_;                                              \
      return (type)finish(m_, -1);                              \
    }                                                           \
    return (type)finish(m_, fails(m_) ? -1 : (real_call));      \
  } while (0)

static int unsupported_open(int flags) {
  return config()->no_links && (flags & O_TMPFILE) == O_TMPFILE ? EOPNOTSUPP : 0;
}

static int unsupported_link(void) { return config()->no_links ? EPERM : 0; }

static enum mode begin_open_flags(const char* path, int flags) {
  char detail[480];
  snprintf(detail, sizeof detail, "%s%s", path != NULL ? path : "(null)",
           (flags & O_TMPFILE) == O_TMPFILE ? " (O_TMPFILE)" : "");
  return begin(K_OPEN, detail);
}

static enum mode begin_open(const char* path) { return begin_open_flags(path, 0); }

int open(const char* path, int flags, ...) {
  OPTIONAL_MODE(flags);
  REAL(int, open, (const char*, int, ...));
  AROUND_UNLESS(int, begin_open_flags(path, flags), unsupported_open(flags), real_open(path, flags, mode));
}

int open64(const char* path, int flags, ...) {
  OPTIONAL_MODE(flags);
  REAL(int, open64, (const char*, int, ...));
  AROUND_UNLESS(int, begin_open_flags(path, flags), unsupported_open(flags), real_open64(path, flags, mode));
}

int openat(int dirfd, const char* path, int flags, ...) {
  OPTIONAL_MODE(flags);
  REAL(int, openat, (int, const char*, int, ...));
  AROUND_UNLESS(int, begin_open_flags(path, flags), unsupported_open(flags), real_openat(dirfd, path, flags, mode));
}

int openat64(int dirfd, const char* path, int flags, ...) {
  OPTIONAL_MODE(flags);
  REAL(int, openat64, (int, const char*, int, ...));
  AROUND_UNLESS(int, begin_open_flags(path, flags), unsupported_open(flags), real_openat64(dirfd, path, flags, mode));
}

/* The forms that _FORTIFY_SOURCE builds call for opens without O_CREAT. */
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __openat_2(int dirfd, const char* path, int flags);

int __open_2(const char* path, int flags) {
  REAL(int, __open_2, (const char*, int));
  AROUND(int, begin_open(path), real___open_2(path, flags));
}

int __open64_2(const char* path, int flags) {
  REAL(int, __open64_2, (const char*, int));
  AROUND(int, begin_open(path), real___open64_2(path, flags));
}

int __openat_2(int dirfd, const char* path, int flags) {
  REAL(int, __openat_2, (int, const char*, int));
  AROUND(int, begin_open(path), real___openat_2(dirfd, path, flags));
}

ssize_t write(int fd, const void* buf, size_t count) {
  REAL(ssize_t, write, (int, const void*, size_t));
  char detail[64];
  snprintf(detail, sizeof detail, "fd=%d bytes=%zu", fd, count);
  AROUND(ssize_t, begin(K_WRITE, detail), real_write(fd, buf, count));
}

static int is_directory(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

static enum mode begin_sync(int fd) {
  char detail[32];
  snprintf(detail, sizeof detail, "fd=%d", fd);
  return begin(is_directory(fd) ? K_DIRSYNC : K_FSYNC, detail);
}

int fsync(int fd) {
  REAL(int, fsync, (int));
  AROUND(int, begin_sync(fd), real_fsync(fd));
}

int fdatasync(int fd) {
  REAL(int, fdatasync, (int));
  AROUND(int, begin_sync(fd), real_fdatasync(fd));
}

int fchmod(int fd, mode_t mode) {
  REAL(int, fchmod, (int, mode_t));
  char detail[48];
  snprintf(detail, sizeof detail, "fd=%d mode=%o", fd, (unsigned)mode);
  AROUND(int, begin(K_FCHMOD, detail), real_fchmod(fd, mode));
}

/* Renames and links are traced the same way, by both of their names. */
static enum mode begin_two_names(enum kind kind, const char* from, const char* to) {
  char detail[480];
  snprintf(detail, sizeof detail, "%s -> %s", from != NULL ? from : "(null)", to != NULL ? to : "(null)");
  return begin(kind, detail);
}

static enum mode begin_rename(const char* from, const char* to) { return begin_two_names(K_RENAME, from, to); }

int rename(const char* from, const char* to) {
  REAL(int, rename, (const char*, const char*));
  AROUND(int, begin_rename(from, to), real_rename(from, to));
}

int renameat(int fromfd, const char* from, int tofd, const char* to) {
  REAL(int, renameat, (int, const char*, int, const char*));
  AROUND(int, begin_rename(from, to), real_renameat(fromfd, from, tofd, to));
}

int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned int flags) {
  REAL(int, renameat2, (int, const char*, int, const char*, unsigned int));
  AROUND(int, begin_rename(from, to), real_renameat2(fromfd, from, tofd, to, flags));
}

static enum mode begin_link(const char* from, const char* to) { return begin_two_names(K_LINK, from, to); }

int link(const char* from, const char* to) {
  REAL(int, link, (const char*, const char*));
  AROUND_UNLESS(int, begin_link(from, to), unsupported_link(), real_link(from, to));
}

int linkat(int fromfd, const char* from, int tofd, const char* to, int flags) {
  REAL(int, linkat, (int, const char*, int, const char*, int));
  AROUND_UNLESS(int, begin_link(from, to), unsupported_link(), real_linkat(fromfd, from, tofd, to, flags));
}

int close(int fd) {
  REAL(int, close, (int));
  char detail[32];
  snprintf(detail, sizeof detail, "fd=%d", fd);
  const enum mode m = begin(K_CLOSE, detail);
  /* Linux releases the descriptor even when close reports an error. */
  return (int)finish(m, real_close(fd));
}
