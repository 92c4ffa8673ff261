// The request parser's checks of a parsed head, and one request read from raw bytes.
#include "http/request_parser.hpp"

#include <algorithm>
#include <boost/asio/buffer.hpp>

#include "http/request_parser_beast.hpp"

namespace tessarine::http {

namespace asio = boost::asio;

bool onlyChunked(std::string_view te) {
  while (!te.empty() && (te.front() == ' ' || te.front() == '\t')) te.remove_prefix(1);
  while (!te.empty() && (te.back() == ' ' || te.back() == '\t')) te.remove_suffix(1);
  return beast::iequals(te, "chunked");
}

bool badHead(const RequestParser& p) {
  return (p.Version() != 10 && p.HostCount() != 1) || p.HostCount() > 1 ||
         (p.TransferEncodingCount() > 0 && !onlyChunked(p.TransferEncoding()));
}

void completeRequest(Request& req, const RequestParser& p, const std::string& remote) {
  std::string_view target = req.target;
  size_t q = target.find('?');
  req.path = PercentDecode(target.substr(0, q));
  if (q != std::string_view::npos) req.rawQuery = std::string(target.substr(q + 1));
  req.proto = p.Version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  req.host = std::string(req.headers.Get("Host"));
  req.remoteAddr = remote;
}

int errorStatus(const beast::error_code& ec, const RequestParser* p) {
  if (ec == bhttp::error::body_limit) return p != nullptr && p->OverBudget() ? 503 : 413;
  if (ec == bhttp::error::header_limit) return 431;
  return 400;
}

namespace detail {

ParsedRequest ParseRequest(std::string_view wire, const ServerOptions& options) {
  ParsedRequest out;
  BodyBudget budget(options.bodyBudget);
  RequestParser parser(out.request, budget);
  parser.header_limit(static_cast<std::uint32_t>(options.headerLimit));
  parser.body_limit(options.bodyLimit);
  beast::error_code ec;
  bool headChecked = false;
  // Fed in pieces as reads deliver them: the parser leaves what it cannot use yet in the
  // buffer, to be offered again with the next piece.
  constexpr size_t kReadSize = 512;
  std::string pending;
  size_t next = 0;
  while (!parser.is_done() && !ec) {
    if (next == wire.size()) {
      // The end of the stream, as the connection's read meets it.
      if (!parser.got_some()) {
        out.status = -1;
        return out;
      }
      parser.put_eof(ec);
      if (!ec && !parser.is_done()) ec = bhttp::error::partial_message;
      break;
    }
    size_t n = std::min(kReadSize, wire.size() - next);
    pending.append(wire.substr(next, n));
    next += n;
    while (!pending.empty() && !parser.is_done()) {
      size_t used = parser.put(asio::buffer(pending), ec);
      pending.erase(0, used);
      if (ec == bhttp::error::need_more) {
        ec = {};
        break;
      }
      if (ec) break;
      if (!headChecked && parser.is_header_done()) {
        // What a connection checks once the head is in, before it reads the body.
        headChecked = true;
        if (badHead(parser)) {
          out.status = 400;
          return out;
        }
      }
      if (used == 0) break;
    }
  }
  if (ec) {
    out.status = errorStatus(ec, &parser);
    return out;
  }
  out.keepAlive = parser.keep_alive();
  completeRequest(out.request, parser, "192.0.2.1:40000");
  return out;
}

}  // namespace detail

}  // namespace tessarine::http
