#include "speech/engine_backends.h"

#include <ggml-backend.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>

#include "common/failure.h"
#include "speech/decoding_settings.h"

namespace fs = std::filesystem;

namespace sorafumi::speech {

namespace {

#if defined(SORAFUMI_ENGINE_MODULES_DIR)

bool holdsCpuVariants(const fs::path& folder) {
  std::error_code error;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    if (it->path().filename().string().starts_with("libggml-cpu-")) return true;
  }
  return false;
}

// Beside the installed program first: a program copied out of the build tree, or packaged,
// must never load the build tree's libraries.
fs::path modulesFolder() {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    const fs::path installed = program.parent_path().parent_path() / "lib" / "sorafumi" / "engine";
    if (holdsCpuVariants(installed)) return installed;
  }
  return SORAFUMI_ENGINE_MODULES_DIR;
}

#endif

}  // namespace

void loadEngineBackends() {
#if defined(SORAFUMI_ENGINE_MODULES_DIR)
  static std::once_flag once;
  std::call_once(once, [] {
    silenceEngineLog();
    ggml_backend_load_all_from_path(modulesFolder().c_str());
  });
#endif
}

void requireEngineBackends() {
#if defined(SORAFUMI_ENGINE_MODULES_DIR)
  loadEngineBackends();
  if (!ggml_backend_reg_by_name("CPU")) {
    throw Failure("音声認識エンジンの部品（CPU 用）を読み込めませんでした：" +
                  modulesFolder().string() + "（sorafumi を入れ直してください）");
  }
#endif
}

std::string cpuVariant() {
#if defined(SORAFUMI_ENGINE_MODULES_DIR)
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

}  // namespace sorafumi::speech
