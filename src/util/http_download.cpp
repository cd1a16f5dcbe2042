#include "util/http_download.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace sorafumi::util {

namespace {

// curl_global_init is not safe to race with other curl calls; a function-local static runs it
// once, before the first handle, and never again.
void initCurlOnce() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (result != CURLE_OK) throw std::runtime_error(curl_easy_strerror(result));
}

struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};

// Parses `url` with curl's own parser, so that the scheme and host we judge are the ones curl
// will connect to. Empty strings when the url does not parse.
struct UrlParts {
  std::string scheme, host;
};

UrlParts urlParts(const std::string& url) {
  std::unique_ptr<CURLU, UrlCleanup> handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return {};
  }
  auto part = [&](CURLUPart which) {
    char* raw = nullptr;
    if (curl_url_get(handle.get(), which, &raw, 0) != CURLUE_OK) return std::string();
    std::unique_ptr<char, CurlFree> owned(raw);
    return std::string(raw);
  };
  return {part(CURLUPART_SCHEME), part(CURLUPART_HOST)};
}

bool isLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;
}

// Sets one option of a transfer. A libcurl that refuses one (too old to know it, built without
// it) would otherwise run the transfer without the rule the option stands for.
template <typename Value>
void setOption(CURL* handle, CURLoption option, Value value) {
  const CURLcode result = curl_easy_setopt(handle, option, value);
  if (result != CURLE_OK) {
    throw std::runtime_error("libcurl " + std::string(curl_version_info(CURLVERSION_NOW)->version) +
                             " refused option " + std::to_string(static_cast<int>(option)) + ": " +
                             curl_easy_strerror(result));
  }
}

// Everything that makes a transfer follow the program's rules; the caller adds the target.
// `error` must outlive the transfer: curl writes its readable description there.
EasyHandle openTransfer(const std::string& url, const TransferOptions& options, char* error) {
  initCurlOnce();
  const UrlParts parts = urlParts(url);
  const bool loopbackHttp = parts.scheme == "http" && isLoopbackHost(parts.host);

  EasyHandle handle(curl_easy_init());
  if (!handle) throw std::runtime_error("curl_easy_init failed");
  CURL* h = handle.get();
  error[0] = '\0';
  const long slowSeconds = static_cast<long>(options.slowTime.count());
  const char* protocols = loopbackHttp ? "http,https" : "https";
  setOption(h, CURLOPT_ERRORBUFFER, error);
  setOption(h, CURLOPT_URL, url.c_str());
  setOption(h, CURLOPT_PROTOCOLS_STR, protocols);
  setOption(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  setOption(h, CURLOPT_FOLLOWLOCATION, 1L);
  setOption(h, CURLOPT_MAXREDIRS, 20L);
  setOption(h, CURLOPT_SSL_VERIFYPEER, 1L);
  setOption(h, CURLOPT_SSL_VERIFYHOST, 2L);
  setOption(h, CURLOPT_LOW_SPEED_LIMIT, options.slowBytesPerSecond);
  setOption(h, CURLOPT_LOW_SPEED_TIME, slowSeconds);
  setOption(h, CURLOPT_CONNECTTIMEOUT, slowSeconds);
  // Refuses at once a body announced as too long; the sinks below catch one that is not.
  if (options.maxBytes < static_cast<std::uintmax_t>(std::numeric_limits<curl_off_t>::max())) {
    setOption(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBytes));
  }
  setOption(h, CURLOPT_NOSIGNAL, 1L);
  if (!options.userAgent.empty()) setOption(h, CURLOPT_USERAGENT, options.userAgent.c_str());
  return handle;
}

TransferError::Kind kindOf(CURLcode result) {
  using Kind = TransferError::Kind;
  switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Kind::unknownHost;
    case CURLE_COULDNT_CONNECT:
      return Kind::noConnection;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return Kind::certificate;
    case CURLE_OPERATION_TIMEDOUT:
      return Kind::stalled;
    case CURLE_FILESIZE_EXCEEDED:
      return Kind::tooLarge;
    default:
      return Kind::other;
  }
}

// Counts the body's bytes against the limit; the sinks refuse the first bytes beyond it.
struct Received {
  std::uintmax_t bytes = 0;
  std::uintmax_t limit = 0;
  bool tooLarge = false;

  bool take(size_t count) {
    if (count > limit - bytes) {
      tooLarge = true;
      return false;
    }
    bytes += count;
    return true;
  }
};

[[noreturn]] void throwTooLarge(std::uintmax_t limit) {
  throw TransferError(TransferError::Kind::tooLarge,
                      "the response is longer than " + std::to_string(limit) + " bytes");
}

// No exception may cross curl's C frames: a callback keeps the first one here, makes curl stop,
// and it goes on once curl has returned.
struct CallbackError {
  std::exception_ptr first;
  void keep() {
    if (!first) first = std::current_exception();
  }
  void rethrow() const {
    if (first) std::rethrow_exception(first);
  }
};

void perform(CURL* handle, const char* error, const Received& received,
             const CallbackError& callbacks) {
  const CURLcode result = curl_easy_perform(handle);
  callbacks.rethrow();
  if (result == CURLE_OK) return;
  if (received.tooLarge || result == CURLE_FILESIZE_EXCEEDED) throwTooLarge(received.limit);
  throw TransferError(kindOf(result),
                      error[0] != '\0' ? std::string(error) : curl_easy_strerror(result));
}

struct ProgressSink {
  const TransferProgress* report;
  CallbackError* error;
};

int reportProgress(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
  auto* sink = static_cast<ProgressSink*>(user);
  try {
    (*sink->report)(static_cast<std::uintmax_t>(received), static_cast<std::uintmax_t>(total));
  } catch (...) {
    sink->error->keep();
    return 1;  // stops the transfer
  }
  return 0;
}

long responseStatus(CURL* handle) {
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

struct FileSink {
  TemporaryFile* file;
  Received received;
  CallbackError* error;
};

struct StringSink {
  std::string text;
  Received received;
  CallbackError* error;
};

// A write that fails (a full disk, no memory) makes curl stop with a write error; the failure's
// own reason, which says more, goes on once curl has returned.
size_t writeToFile(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  if (!sink->received.take(size * count)) return 0;
  try {
    sink->file->write(std::string_view(data, size * count));
  } catch (...) {
    sink->error->keep();
    return 0;
  }
  return size * count;
}

size_t writeToString(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<StringSink*>(user);
  if (!sink->received.take(size * count)) return 0;
  try {
    sink->text.append(data, size * count);
  } catch (...) {
    sink->error->keep();
    return 0;
  }
  return size * count;
}

}  // namespace

std::string partialDownloadPrefix(const std::string& name) {
  return "." + name + ".download-";
}

bool isPartialDownloadName(const std::string& fileName) {
  constexpr std::string_view kMark = ".download-";
  const size_t at = fileName.rfind(kMark);
  // A TemporaryFile of partialDownloadPrefix(name), for a name that is not empty.
  return fileName.starts_with(".") && at != std::string::npos && at > 1 &&
         isTemporaryName(fileName, std::string_view(fileName).substr(0, at + kMark.size()), "");
}

long downloadToFile(const std::string& url, TemporaryFile& file, const TransferOptions& options,
                    const TransferProgress& progress) {
  char error[CURL_ERROR_SIZE];
  EasyHandle handle = openTransfer(url, options, error);
  CallbackError callbacks;
  FileSink sink{&file, {0, options.maxBytes, false}, &callbacks};
  ProgressSink reporter{&progress, &callbacks};
  setOption(handle.get(), CURLOPT_WRITEFUNCTION, writeToFile);
  setOption(handle.get(), CURLOPT_WRITEDATA, &sink);
  if (progress) {
    setOption(handle.get(), CURLOPT_XFERINFOFUNCTION, reportProgress);
    setOption(handle.get(), CURLOPT_XFERINFODATA, &reporter);
    setOption(handle.get(), CURLOPT_NOPROGRESS, 0L);
  }
  perform(handle.get(), error, sink.received, callbacks);
  return responseStatus(handle.get());
}

std::string downloadToMemory(const std::string& url, const TransferOptions& options, long* status) {
  char error[CURL_ERROR_SIZE];
  EasyHandle handle = openTransfer(url, options, error);
  CallbackError callbacks;
  StringSink sink{{}, {0, options.maxBytes, false}, &callbacks};
  setOption(handle.get(), CURLOPT_WRITEFUNCTION, writeToString);
  setOption(handle.get(), CURLOPT_WRITEDATA, &sink);
  perform(handle.get(), error, sink.received, callbacks);
  if (status != nullptr) *status = responseStatus(handle.get());
  return std::move(sink.text);
}

}  // namespace sorafumi::util
