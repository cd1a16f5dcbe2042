#include "speech/speech_models.h"

namespace sorafumi::speech {

const SpeechAssets& publishedSpeechAssets() {
  static const SpeechAssets assets{
      {"https://huggingface.co/ggerganov/whisper.cpp/resolve/"
       "5359861c739e955e79d9a303bcbc70fb988958b1/ggml-large-v3-turbo-q8_0.bin",
       "ggml-large-v3-turbo-q8_0.bin", 874188075,
       "317eb69c11673c9de1e1f0d459b253999804ec71ac4c23c17ecf5fbe24e259a1",
       "ggerganov/whisper.cpp@5359861c739e"},
      {"https://huggingface.co/ggml-org/whisper-vad/resolve/"
       "9ffd54a1e1ee413ddf265af9913beaf518d1639b/ggml-silero-v6.2.0.bin",
       "ggml-silero-v6.2.0.bin", 885098,
       "2aa269b785eeb53a82983a20501ddf7c1d9c48e33ab63a41391ac6c9f7fb6987"},
      publishedModel(kDefaultSize)->maker,
      {.userAgent = "sorafumi"},
  };
  return assets;
}

const PublishedModel* publishedModel(std::string_view size) {
  // openai's repositories; config.json, preprocessor_config.json and vocab.json by git's id,
  // model.safetensors by its SHA-256.
  const auto openai = [](std::string name, std::string commit,
                         std::vector<HubFile> files) -> PublishedModel {
    return {name, {"openai/whisper-" + name, std::move(commit), std::move(files)}};
  };
  const HubFile processor{"preprocessor_config.json", 184990, "",
                          "c2048dfa9fd94a052e62e908d2c4dfb18534b4d2"};
  const HubFile vocab{"vocab.json", 835550, "", "d7016e21da8776c8a9d577d0f559600f09a240eb"};
  static const std::vector<PublishedModel> models{
      openai("tiny", "169d4a4341b33bc18d8881c4b69c2e104e1cc0af",
             {{"config.json", 1983, "", "417aa9de49a132dd3eb6a56d3be2718b15f08917"},
              processor,
              vocab,
              {"model.safetensors", 151061672,
               "7ebd0e69e78190ffe1438491fa05cc1f5c1aa3a4c4db3bc1723adbb551ea2395", ""}}),
      openai("base", "e37978b90ca9030d5170a5c07aadb050351a65bb",
             {{"config.json", 1983, "", "708cca09e7e8a9364e444efe8b4f9c2691fc5f51"},
              processor,
              vocab,
              {"model.safetensors", 290403936,
               "07cadb9f25677c8d50df603e66a98fbd842cce45047139baeb16e6219a1e807b", ""}}),
      openai("small", "973afd24965f72e36ca33b3055d56a652f456b4d",
             {{"config.json", 1967, "", "113bb3efe3a7396f2ea629eef12637bd8085238d"},
              processor,
              vocab,
              {"model.safetensors", 966995080,
               "1d7734884874f1a1513ed9aa760a4f8e97aaa02fd6d93a3a85d27b2ae9ca596b", ""}}),
      openai("medium", "abdf7c39ab9d0397620ccaea8974cc764cd0953e",
             {{"config.json", 1991, "", "eda91ab1edc34a7c54512ed7a53e643b202387af"},
              processor,
              vocab,
              {"model.safetensors", 3055544304,
               "62f73550fa6db24b0c6f6c5962bd0dae80fa644e93cde9cd9c3792971b47fd28", ""}}),
      openai("large-v3-turbo", "41f01f3fe87f28c78e2fbf8b568835947dd65ed9",
             {{"config.json", 1256, "", "ad2f44ff1ed66e12765b2392dc041469db91a462"},
              {"preprocessor_config.json", 340, "", "931c77a740890c46365c7ae0c9d350ba3cca908f"},
              {"vocab.json", 1036558, "", "0f3456460629e21d559c6daa23ab6ce3644e8271"},
              {"model.safetensors", 1617824864,
               "542566a422ae4f3fd23f1ba11add198fca01bbf82e66e6a2857b3f608b1eb9d1", ""}}),
  };
  for (const PublishedModel& model : models) {
    if (model.size == size) return &model;
  }
  return nullptr;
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
