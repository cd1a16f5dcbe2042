#include "speech/speech_models.h"

namespace sorafumi::speech {

const SpeechAssets& publishedSpeechAssets() {
  static const SpeechAssets assets{
      {"https://huggingface.co/ggerganov/whisper.cpp/resolve/"
       "5359861c739e955e79d9a303bcbc70fb988958b1/ggml-large-v3-turbo-q8_0.bin",
       "ggml-large-v3-turbo-q8_0.bin", 874188075,
       "317eb69c11673c9de1e1f0d459b253999804ec71ac4c23c17ecf5fbe24e259a1"},
      {"https://huggingface.co/ggml-org/whisper-vad/resolve/"
       "9ffd54a1e1ee413ddf265af9913beaf518d1639b/ggml-silero-v6.2.0.bin",
       "ggml-silero-v6.2.0.bin", 885098,
       "2aa269b785eeb53a82983a20501ddf7c1d9c48e33ab63a41391ac6c9f7fb6987"},
      {.userAgent = "sorafumi"},
  };
  return assets;
}

std::filesystem::path modelsDir(const std::filesystem::path& supportFolder) {
  return supportFolder / "models";
}

std::filesystem::path modelDigestsDir(const Settings& settings) {
  return settings.stateDir / "digests";
}

SpeechModelFiles speechModelFiles(const Settings& settings, const SpeechAssets& assets) {
  const std::filesystem::path models = modelsDir(settings.supportDir);
  SpeechModelFiles files;
  if (settings.model) {
    files.model = *settings.model;
    files.modelInstalled = false;
  } else {
    files.model = models / assets.model.fileName;
  }
  if (settings.vadModel) {
    if (*settings.vadModel != "none") files.vad = *settings.vadModel;
    files.vadInstalled = false;
  } else {
    files.vad = models / assets.vad.fileName;
  }
  return files;
}

}  // namespace sorafumi::speech
