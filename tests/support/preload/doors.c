// Loaded into the program under test with LD_PRELOAD: doors that stop the process at a moment a
// test must hold it at, until the test opens them (support/door.h). A variable of the
// environment names each door's folder: the process writes "waiting/<pid>" there and waits for
// "open" to appear. Without its variable, a door lets everything through. Plain C, without the
// program's sanitizers.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "whisper.h"

static void waitAtTheDoor(const char* door) {
  const int saved = errno;
  char name[4096];
  snprintf(name, sizeof name, "%s/waiting/%ld", door, (long)getpid());
  const int marker = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (marker >= 0) close(marker);
  snprintf(name, sizeof name, "%s/open", door);
  const struct timespec pause = {0, 20 * 1000 * 1000};
  while (access(name, F_OK) != 0) nanosleep(&pause, NULL);
  errno = saved;
}

// SORAFUMI_TEST_RELEASE_GATE: right after the process gives up a claim on a document's name
// (removes a file whose name ends in ".claim"), the moment when another run first finds the
// finished document with no claim beside it.
static void afterRemoving(const char* path) {
  const char* door = getenv("SORAFUMI_TEST_RELEASE_GATE");
  const size_t length = strlen(path);
  if (door != NULL && length >= 6 && strcmp(path + length - 6, ".claim") == 0) {
    waitAtTheDoor(door);
  }
}

int remove(const char* path) {
  static int (*real)(const char*);
  if (real == NULL) real = (int (*)(const char*))dlsym(RTLD_NEXT, "remove");
  const int result = real(path);
  if (result == 0) afterRemoving(path);
  return result;
}

int unlink(const char* path) {
  static int (*real)(const char*);
  if (real == NULL) real = (int (*)(const char*))dlsym(RTLD_NEXT, "unlink");
  const int result = real(path);
  if (result == 0) afterRemoving(path);
  return result;
}

// SORAFUMI_TEST_PLACE_GATE: just before the process renames a file to a name that ends in
// ".md", the moment a document is about to be put in place (what goes before it, such as a
// link's audio, is done).
int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (real == NULL) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  const char* door = getenv("SORAFUMI_TEST_PLACE_GATE");
  const size_t length = strlen(to);
  if (door != NULL && length >= 3 && strcmp(to + length - 3, ".md") == 0) waitAtTheDoor(door);
  return real(from, to);
}

// SORAFUMI_TEST_ENGINE_SIZES: a file to which every call that asks the engine to decode adds a
// line with the number of samples it hands over; the engine then decodes none of them (the call
// succeeds with no segments), so that what a long recording hands over costs nothing to see.
// Whether the call was noted.
static int recordSize(int count) {
  const char* file = getenv("SORAFUMI_TEST_ENGINE_SIZES");
  if (file == NULL) return 0;
  const int saved = errno;
  const int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    char line[32];
    const int length = snprintf(line, sizeof line, "%d\n", count);
    if (write(fd, line, (size_t)length) != length) abort();
    close(fd);
  }
  errno = saved;
  return 1;
}

// SORAFUMI_TEST_ENGINE_GATE: the SORAFUMI_TEST_ENGINE_GATE_CALLth time the process asks the
// engine to decode (from 1), before the engine has done any of it: that chunk is certainly in
// flight, and stays so while the door is shut.
typedef int (*Decode)(struct whisper_context*, struct whisper_state*, struct whisper_full_params,
                      const float*, int);

int whisper_full_with_state(struct whisper_context* context, struct whisper_state* state,
                            struct whisper_full_params params, const float* samples, int count) {
  static atomic_int calls;
  const int call = atomic_fetch_add(&calls, 1) + 1;
  const char* door = getenv("SORAFUMI_TEST_ENGINE_GATE");
  const char* held = getenv("SORAFUMI_TEST_ENGINE_GATE_CALL");
  if (recordSize(count)) return 0;
  if (door != NULL && held != NULL && call == atoi(held)) waitAtTheDoor(door);
  const Decode real = (Decode)dlsym(RTLD_NEXT, "whisper_full_with_state");
  return real(context, state, params, samples, count);
}
