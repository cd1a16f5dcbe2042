#include "speech/engine_backends.h"

#include <dlfcn.h>
#include <ggml-backend.h>
#include <stdlib.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>

#include "common/failure.h"
#include "speech/decoding_settings.h"
#include "speech/engine_manifest.h"
#include "util/memory_room.h"
#include "util/processors.h"

namespace fs = std::filesystem;

namespace sorafumi::speech {

namespace {

#if defined(SORAFUMI_ENGINE_MODULES)

// Where an installation (and the build tree) puts the engine: beside the program's own folder.
// Only there: a program copied elsewhere, or packaged, never reaches into another tree.
fs::path engineFolder() {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return fs::path("lib") / "sorafumi" / "engine";
  return program.parent_path().parent_path() / "lib" / "sorafumi" / "engine";
}

// OpenBLAS starts its thread pool as it is loaded, one thread for every processor it sees, each
// of which maps a buffer of its own at once; it reads the pool's size from the environment only.
// Never more threads than the program keeps busy; under a memory-mapping limit none, as the
// library is unloaded again at once, and its threads would otherwise retry a buffer the limit
// refuses forever while the unloading waits for them.
void boundBlasThreads(bool limited) {
  const int threads = limited ? 1 : util::processorCount();
  ::setenv("OPENBLAS_NUM_THREADS", std::to_string(threads).c_str(), 1);
}

std::once_flag loaded;

void loadOnce() {
  std::call_once(loaded, [] {
    const fs::path folder = engineFolder();
    if (const std::optional<std::string> fault = engineFault(folder)) {
      throw Failure("音声認識エンジンの部品が壊れているか、足りません：" + *fault +
                    "（sorafumi を入れ直してください）");
    }
    silenceEngineLog();
    // Under a memory-mapping limit (ulimit -v or -d, as shared servers and batch systems set),
    // OpenBLAS, which retries an allocation that fails forever, gives way to the engine's own CPU
    // code for the products: slower, but it ends, with a message when memory runs out. And the
    // threads share the C library's heaps: each heap of its own reserves 64 MB of the limit.
    const bool limited = util::addressSpaceLimited();
#if defined(__GLIBC__)
    if (limited) ::mallopt(M_ARENA_MAX, 2);
#endif
    boundBlasThreads(limited);
    ggml_backend_load_all_from_path(folder.c_str());
    if (ggml_backend_reg_t blas = ggml_backend_reg_by_name("BLAS"); blas && limited)
      ggml_backend_unload(blas);
  });
}

#endif

}  // namespace

void loadEngineBackends() {
#if defined(SORAFUMI_ENGINE_MODULES)
  loadOnce();
#endif
}

void requireEngineBackends() {
#if defined(SORAFUMI_ENGINE_MODULES)
  loadEngineBackends();
  if (!ggml_backend_reg_by_name("CPU")) {
    throw Failure("音声認識エンジンの部品（CPU 用）を読み込めませんでした：" +
                  engineFolder().string() + "（sorafumi を入れ直してください）");
  }
#endif
}

std::string cpuVariant() {
#if defined(SORAFUMI_ENGINE_MODULES)
  loadEngineBackends();
  ggml_backend_reg_t cpu = ggml_backend_reg_by_name("CPU");
  if (!cpu) return "";
  // The variant reports the instructions it was built for, which the processor has.
  using Features = ggml_backend_feature* (*)(ggml_backend_reg_t);
  const auto features = reinterpret_cast<Features>(
      ggml_backend_reg_get_proc_address(cpu, "ggml_backend_get_features"));
  std::set<std::string_view> has;
  if (features) {
    for (const ggml_backend_feature* f = features(cpu); f && f->name; ++f) has.insert(f->name);
  }
  if (has.contains("AVX512")) return "AVX-512";
  if (has.contains("AVX2")) return "AVX2";
  if (has.contains("AVX")) return "AVX";
  if (has.contains("SSSE3")) return "SSE4.2";
  return "x86-64";
#else
  return "";
#endif
}

std::string blasLibrary() {
#if defined(SORAFUMI_ENGINE_MODULES)
  loadEngineBackends();
  if (!ggml_backend_reg_by_name("BLAS")) return "";
  // The backend loaded OpenBLAS privately; asked by name, the loader hands back the same copy.
  void* openblas = ::dlopen("libopenblas.so.0", RTLD_LAZY | RTLD_NOLOAD);
  if (!openblas) return "BLAS";
  using Text = const char* (*)();
  const auto config = reinterpret_cast<Text>(::dlsym(openblas, "openblas_get_config"));
  const auto core = reinterpret_cast<Text>(::dlsym(openblas, "openblas_get_corename"));
  // "OpenBLAS 0.3.21 DYNAMIC_ARCH NO_AFFINITY Zen MAX_THREADS=64": its name and version.
  std::istringstream words(config ? config() : "OpenBLAS");
  std::string name, version;
  words >> name >> version;
  std::string text = name + (version.empty() ? "" : " " + version);
  if (core && core()) text += std::string(" ") + core();
  ::dlclose(openblas);
  return text;
#else
  return "";
#endif
}

}  // namespace sorafumi::speech
