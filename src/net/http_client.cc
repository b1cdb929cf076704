#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "base/strings.h"
#include "base/url.h"
#include "base/version.h"
#include "net/proxy.h"

namespace net {
namespace {

// How often a running transfer looks at the cancel flag and the deadline.
constexpr auto kPollInterval = std::chrono::milliseconds(50);

base::Error InitCurl() {
  static base::Error* err = [] {
    CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    return new base::Error(
        rc == CURLE_OK ? base::Error()
                       : base::Error::New(std::string("curl init: ") + curl_easy_strerror(rc)));
  }();
  return *err;
}

// The proxy the environment names for url; none for a URL that does not parse (curl refuses it).
std::string ProxyFor(const std::string& url) {
  base::Url parsed;
  if (!base::ParseUrl(url, &parsed)) return "";
  const bool secure = parsed.scheme == "https";
  std::string host;
  int port = secure ? 443 : 80;
  bool has_port = false;
  if (!base::SplitHostPort(parsed.host, &host, &port, &has_port)) return "";
  return ProxyFromEnvironment(secure, host, port);
}

bool HasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n", 0) != std::string_view::npos || s.find('\0') != s.npos;
}

struct Transfer {
  std::size_t cap = 0;
  HttpResponse response;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string& body = t->response.body;
  if (t->cap > 0 && body.size() + n > t->cap) {
    // Keep what fits and stop reading: a short count makes curl end the transfer.
    body.append(data, t->cap - body.size());
    t->response.truncated = true;
    return 0;
  }
  body.append(data, n);
  return n;
}

size_t ReadHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new answer begins (after a 100 Continue, say): only the last one's headers count.
    t->response.headers.clear();
    return n;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->response.headers.emplace_back(std::string(base::TrimAsciiSpace(line.substr(0, colon))),
                                     std::string(base::TrimAsciiSpace(line.substr(colon + 1))));
  }
  return n;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::optional<std::string> HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (base::EqualsIgnoreAsciiCase(k, name)) return v;
  }
  return std::nullopt;
}

namespace {

using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

base::Error CheckRequestLine(const HttpRequest& request) {
  if (request.method.empty() || HasLineBreak(request.method) ||
      request.method.find(' ') != std::string::npos) {
    return base::Error::New("invalid method");
  }
  if (HasLineBreak(request.url)) return base::Error::New("invalid url");
  return {};
}

// How long curl may take: the nearer of the caller's deadline and the client's own time limit,
// and whether it is the deadline (which decides the error when it passes).
struct Budget {
  std::chrono::milliseconds time;
  bool deadline_first = true;
};

Budget BudgetFor(const Deadline& deadline, std::chrono::milliseconds time_limit,
                 Clock::time_point start) {
  Budget budget;
  budget.time = deadline.at == Clock::time_point::max()
                    ? std::chrono::milliseconds::max()
                    : std::chrono::duration_cast<std::chrono::milliseconds>(deadline.at - start);
  if (time_limit.count() > 0 && time_limit <= budget.time) {
    budget.time = time_limit;
    budget.deadline_first = false;
  }
  if (budget.time.count() <= 0) budget.time = std::chrono::milliseconds(1);
  return budget;
}

// The request's header lines, and empty ones that keep curl from adding its own.
base::Result<HeaderList> HeaderLines(const Headers& headers) {
  HeaderList list;
  auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next != nullptr) {
      (void)list.release();
      list.reset(next);
    }
    return next != nullptr;
  };
  for (const auto& [name, value] : headers) {
    if (name.empty() || HasLineBreak(name) || HasLineBreak(value) ||
        name.find(':') != std::string::npos) {
      return base::Error::New("invalid header " + std::string(name));
    }
    if (!add(name + ": " + value)) return base::Error::New("out of memory");
  }
  // No "Expect: 100-continue" round trip before a body.
  if (!add("Expect:")) return base::Error::New("out of memory");
  // curl would label a body as a form; without a type of the caller's, none is sent.
  const bool has_type = std::any_of(headers.begin(), headers.end(), [](const auto& h) {
    return base::EqualsIgnoreAsciiCase(h.first, "Content-Type");
  });
  if (!has_type && !add("Content-Type:")) return base::Error::New("out of memory");
  return list;
}

// Where the request goes, through which proxy, within how long, and where the answer lands.
void SetTransportOptions(CURL* h, const HttpRequest& request, const std::string& proxy,
                         Budget budget, curl_slist* headers, Transfer* transfer, char* errbuf) {
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
#if defined(_WIN32)
  // Servers are trusted as the Windows certificate store says, as for the WebSocket client
  // (curl's OpenSSL has no CA file of its own there).
  curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A User-Agent among the request's own headers replaces this one.
  curl_easy_setopt(h, CURLOPT_USERAGENT, base::kUserAgent);
  // The path goes out as the caller wrote it; curl would otherwise fold "/./" and "/../".
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  // The proxy the WebSocket client takes to the same server, in place of curl's own reading of
  // the environment.
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  curl_easy_setopt(
      h, CURLOPT_TIMEOUT_MS,
      static_cast<long>(std::min<std::chrono::milliseconds::rep>(budget.time.count(), 0x7fffffff)));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, ReadHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, transfer);
}

void SetMethodAndBody(CURL* h, const HttpRequest& request) {
  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // A POST, PUT or PATCH without a body still states its empty length, as servers expect.
  static const char kEmpty[] = "";
  const bool sends_body = request.body.has_value() || request.method == "POST" ||
                          request.method == "PUT" || request.method == "PATCH";
  if (sends_body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body ? request.body->size() : 0));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body ? request.body->data() : kEmpty);
  }
}

// Runs the transfer to its end and returns curl's result for it, or the reason it was left:
// the caller cancelled, the deadline passed, or the multi handle failed.
base::Result<CURLcode> Perform(CURLM* multi, CURL* h, const Deadline& deadline) {
  if (curl_multi_add_handle(multi, h) != CURLM_OK) {
    return base::Error::New("curl multi: cannot add handle");
  }
  // Detaches the easy handle before either handle is freed, on every path.
  struct Detach {
    CURLM* m;
    CURL* e;
    ~Detach() { curl_multi_remove_handle(m, e); }
  } detach{multi, h};
  while (true) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) return base::Error::New(curl_multi_strerror(mc));
    std::optional<CURLcode> result;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) result = msg->data.result;
    }
    if (result) return *result;
    if (deadline.Cancelled()) return kCanceled;
    if (deadline.Expired()) return kDeadlineExceeded;
    mc = curl_multi_poll(multi, nullptr, 0, static_cast<int>(kPollInterval.count()), nullptr);
    if (mc != CURLM_OK) return base::Error::New(curl_multi_strerror(mc));
  }
}

// The answer of a transfer that ended with result, or the error that result means.
base::Result<HttpResponse> Answer(CURLcode result, CURL* h, Transfer& transfer, const char* errbuf,
                                  const Deadline& deadline, bool deadline_first) {
  if (result == CURLE_WRITE_ERROR && transfer.response.truncated) result = CURLE_OK;
  if (result == CURLE_OPERATION_TIMEDOUT) {
    if (deadline.Cancelled()) return kCanceled;
    return deadline_first || deadline.Expired() ? kDeadlineExceeded : kTimedOut;
  }
  if (result != CURLE_OK) {
    std::string text = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(result);
    return base::Error::New(std::string(base::TrimAsciiSpace(text)));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = static_cast<int>(status);
  return std::move(transfer.response);
}

}  // namespace

base::Result<HttpResponse> HttpClient::Do(const HttpRequest& request,
                                          const Deadline& deadline) const {
  const std::string step = request.method + " " + request.url;
  auto fail = [&](base::Error cause) { return base::Error::Wrap(step, std::move(cause)); };

  if (base::Error err = InitCurl()) return fail(err);
  if (base::Error err = CheckRequestLine(request)) return fail(err);
  const auto start = Clock::now();
  if (deadline.Cancelled()) return fail(kCanceled);
  if (deadline.Expired(start)) return fail(kDeadlineExceeded);
  const Budget budget = BudgetFor(deadline, time_limit_, start);

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return fail(base::Error::New("curl handle: out of memory"));
  base::Result<HeaderList> headers = HeaderLines(request.headers);
  if (!headers.ok()) return fail(headers.error());

  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer transfer;
  transfer.cap = request.max_body_bytes;
  const std::string proxy = ProxyFor(request.url);
  SetTransportOptions(easy.get(), request, proxy, budget, headers->get(), &transfer, errbuf);
  SetMethodAndBody(easy.get(), request);

  base::Result<CURLcode> result = Perform(multi.get(), easy.get(), deadline);
  if (!result.ok()) return fail(result.error());
  base::Result<HttpResponse> answer =
      Answer(*result, easy.get(), transfer, errbuf, deadline, budget.deadline_first);
  if (!answer.ok()) return fail(answer.error());
  return answer;
}

}  // namespace net
