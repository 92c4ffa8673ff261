// The request parser of the HTTP server's connections, on Beast's parser: a request's head
// and body straight into a Request, with the server's limits and body budget. Included only
// by the .cpp files of http/ (it brings Beast with it); others use http/request_parser.hpp.
#pragma once

#include <atomic>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/types.hpp"

namespace tessarine::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// The bytes of request bodies held at once, over every connection: a body is admitted only
// while the sum stays within the cap, so many large uploads at once cannot exhaust memory.
class BodyBudget {
 public:
  explicit BodyBudget(size_t cap) : cap_(cap) {}
  bool Take(size_t n) {
    size_t used = used_.load(std::memory_order_relaxed);
    do {
      if (n > cap_ - used) return false;
    } while (!used_.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
    return true;
  }
  void Give(size_t n) { used_.fetch_sub(n, std::memory_order_relaxed); }

 private:
  const size_t cap_;
  std::atomic<size_t> used_{0};
};

// Longest field name or value taken; a longer one is answered 431.
constexpr size_t kMaxFieldSize = 64 * 1024;

// Parses a request straight into a Request: fields as they arrive, the body appended to
// Request::body. Body bytes are taken from the budget as they arrive, never for a declared
// length alone: a client that declares a large body and sends nothing holds nothing.
class RequestParser : public bhttp::basic_parser<true> {
 public:
  RequestParser(Request& req, BodyBudget& budget) : req_(req), budget_(budget) {}
  ~RequestParser() override {
    budget_.Give(taken_);
    if (share_ != nullptr) share_->Give(taken_);
  }

  // Charges the body to `share` as well as to the whole budget (anonymous requests). Call
  // before any body byte is taken.
  void ChargeShare(BodyBudget* share) { share_ = share; }

  // Takes `n` more bytes for the body; false when the budget (or the share) has no room.
  bool TakeBudget(size_t n) {
    if (share_ != nullptr && !share_->Take(n)) return false;
    if (!budget_.Take(n)) {
      if (share_ != nullptr) share_->Give(n);
      return false;
    }
    taken_ += n;
    return true;
  }
  int Version() const { return version_; }
  int HostCount() const { return hosts_; }
  // Every Transfer-Encoding field, joined as one list ("" when there is none).
  const std::string& TransferEncoding() const { return transferEncoding_; }
  int TransferEncodingCount() const { return transferEncodings_; }
  bool ExpectsContinue() const { return expectsContinue_; }
  bool OverBudget() const { return overBudget_; }

 private:
  void on_request_impl(bhttp::verb, beast::string_view method, beast::string_view target,
                       int version, beast::error_code&) override {
    req_.method.assign(method.data(), method.size());
    req_.target.assign(target.data(), target.size());
    version_ = version;
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code& ec) override {
    ec = bhttp::error::bad_version;  // never called for requests
  }
  void on_field_impl(bhttp::field name, beast::string_view nameText, beast::string_view value,
                     beast::error_code& ec) override {
    if (nameText.size() > kMaxFieldSize || value.size() > kMaxFieldSize) {
      ec = bhttp::error::header_limit;
      return;
    }
    if (name == bhttp::field::host) ++hosts_;
    if (name == bhttp::field::transfer_encoding) {
      if (transferEncodings_++ > 0) transferEncoding_ += ',';
      transferEncoding_.append(value.data(), value.size());
    }
    if (name == bhttp::field::expect && beast::iequals(value, "100-continue")) {
      expectsContinue_ = true;
    }
    req_.headers.Add(std::string(nameText.data(), nameText.size()),
                     std::string(value.data(), value.size()));
  }
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length,
                         beast::error_code&) override {
    // The length was checked against the route's limit before the body was read; room for
    // it is made as the bytes arrive (see append), not for the declaration alone.
    if (length) declared_ = static_cast<size_t>(*length);
  }
  size_t on_body_impl(beast::string_view body, beast::error_code& ec) override {
    return append(body, ec);
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  size_t on_chunk_body_impl(std::uint64_t, beast::string_view body,
                            beast::error_code& ec) override {
    return append(body, ec);
  }
  void on_finish_impl(beast::error_code&) override {}

  size_t append(beast::string_view body, beast::error_code& ec) {
    if (!TakeBudget(body.size())) {
      overBudget_ = true;
      ec = bhttp::error::body_limit;
      return 0;
    }
    std::string& out = req_.body;
    size_t need = out.size() + body.size();
    if (need > out.capacity()) {
      // Doubling, but never past a declared length: a body of known length is copied
      // only a few times on its way in, and its final buffer is exactly its size.
      size_t room = std::max(need, out.capacity() * 2);
      if (declared_ >= need) room = std::min(room, declared_);
      out.reserve(room);
    }
    out.append(body.data(), body.size());
    return body.size();
  }

  Request& req_;
  BodyBudget& budget_;
  BodyBudget* share_ = nullptr;  // the anonymous share, when the body is charged to it too
  size_t taken_ = 0;             // given back when the request is done with
  size_t declared_ = 0;          // Content-Length, when there is one
  int version_ = 11;
  int hosts_ = 0;
  int transferEncodings_ = 0;
  std::string transferEncoding_;
  bool expectsContinue_ = false;
  bool overBudget_ = false;
};

// True for a Transfer-Encoding list that is exactly "chunked" (the only coding taken).
bool onlyChunked(std::string_view te);

// A parsed head that cannot be served as it stands: HTTP/1.1 requires exactly one Host, and
// the only transfer coding taken is a lone "chunked" (with any other the body's end is
// unknown). Answered 400.
bool badHead(const RequestParser& p);

// Completes the handler's view of a request from its parsed head; `remote` is the peer's
// "address:port".
void completeRequest(Request& req, const RequestParser& p, const std::string& remote);

// The status of the error reply to a request that could not be read (`p` may be null).
int errorStatus(const beast::error_code& ec, const RequestParser* p);

}  // namespace tessarine::http
