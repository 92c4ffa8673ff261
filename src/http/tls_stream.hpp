// The server side of one TLS connection, for the HTTP server's sessions (internal to
// server.cpp). OpenSSL reads and writes through memory buffers of this stream, never the
// socket itself: a whole reply is encrypted with as few records as its size needs (small
// pieces such as the header block share a record with the start of the body) and leaves in
// one send(2), and one recv(2) brings whatever the client has sent. Offers what the session
// and Beast use of an asynchronous stream: async_handshake, async_read_some,
// async_write_some, async_shutdown, get_executor, next_layer. One operation of each kind at
// a time; a read and a write never run at once in a session either.
#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/ssl/error.hpp>
#include <cstring>
#include <string>
#include <vector>

namespace tessarine::http::detail {

template <class Socket>
class TlsStream {
 public:
  using executor_type = typename Socket::executor_type;
  using error_code = boost::system::error_code;

  // Takes `ctx` for a server connection over `socket` (the context is shared, not owned).
  TlsStream(Socket socket, SSL_CTX* ctx) : socket_(std::move(socket)), ssl_(SSL_new(ctx)) {
    if (ssl_ == nullptr) return;
    BIO* bio = BIO_new(method());
    BIO_set_data(bio, this);
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl_, bio, bio);  // one reference, used both ways
    SSL_set_accept_state(ssl_);
  }
  ~TlsStream() {
    if (ssl_ != nullptr) SSL_free(ssl_);
  }
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  executor_type get_executor() { return socket_.get_executor(); }
  Socket& next_layer() { return socket_; }

  // Completes with an empty error once the handshake is done (its last bytes sent).
  template <class Handler>
  void async_handshake(Handler&& handler) {
    boost::asio::async_compose<Handler, void(error_code)>(
        [this, state = Start](auto& self, error_code ec = {}, size_t = 0) mutable {
          if (state == Start && ssl_ == nullptr) return finish(self, state, make(ERR_get_error()));
          for (;;) {
            if (ec) return finish(self, state, ec);
            ERR_clear_error();
            int r = SSL_do_handshake(ssl_);
            if (r == 1) {
              if (!out_.empty()) return flush(self, state);  // back here with nothing to send
              return finish(self, state, error_code());
            }
            int err = SSL_get_error(ssl_, r);
            if (err == SSL_ERROR_WANT_READ) {
              if (!out_.empty()) return flush(self, state);
              return fill(self, state);
            }
            // The alert that says why, if OpenSSL wrote one, goes out before the error.
            ec = failure(err);
            if (!out_.empty()) return sendThenFail(self, state, ec);
            return finish(self, state, ec);
          }
        },
        handler, socket_);
  }

  // Completes with the count of plaintext bytes put in `buffers` (at least one), or an
  // error: boost::asio::error::eof after the client's close_notify, stream_truncated when
  // the connection ended without one.
  template <class MutableBuffers, class Handler>
  auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    return boost::asio::async_compose<Handler, void(error_code, size_t)>(
        [this, buffers, state = Start, held = size_t{0}](auto& self, error_code ec = {},
                                                         size_t = 0) mutable {
          // Bytes read while OpenSSL's answer to what came with them was sent.
          if (held > 0) return finish(self, state, ec, ec ? 0 : held);
          for (;;) {
            if (ec) return finish(self, state, ec, 0);
            auto first = boost::asio::buffer_sequence_begin(buffers);
            boost::asio::mutable_buffer to;
            for (auto it = first; it != boost::asio::buffer_sequence_end(buffers); ++it) {
              if (it->size() > 0) {
                to = *it;
                break;
              }
            }
            if (to.size() == 0) return finish(self, state, error_code(), 0);
            ERR_clear_error();
            size_t n = 0;
            if (SSL_read_ex(ssl_, to.data(), to.size(), &n) == 1) {
              // Reading can make OpenSSL answer (a key update): that leaves first.
              if (!out_.empty()) {
                held = n;
                return flush(self, state);
              }
              return finish(self, state, error_code(), n);
            }
            int err = SSL_get_error(ssl_, 0);
            if (err == SSL_ERROR_WANT_READ) {
              if (!out_.empty()) return flush(self, state);
              return fill(self, state);
            }
            if (err == SSL_ERROR_ZERO_RETURN) return finish(self, state, boost::asio::error::eof, 0);
            return finish(self, state, failure(err), 0);
          }
        },
        handler, socket_);
  }

  // Encrypts the bytes of `buffers` (up to kMaxFlight of them) and sends the records in
  // one go; completes with the count of plaintext bytes taken or an error.
  template <class ConstBuffers, class Handler>
  auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    return boost::asio::async_compose<Handler, void(error_code, size_t)>(
        [this, buffers, state = Start, total = size_t{0}](auto& self, error_code ec = {},
                                                          size_t = 0) mutable {
          if (state == Start) {
            ec = encrypt(buffers, total);
            if (ec) return finish(self, state, ec, 0);
            if (out_.empty()) return finish(self, state, error_code(), total);
            return flush(self, state);
          }
          finish(self, state, ec, ec ? 0 : total);
        },
        handler, socket_);
  }

  // Sends close_notify (unless the connection failed) without waiting for the client's.
  template <class Handler>
  void async_shutdown(Handler&& handler) {
    boost::asio::async_compose<Handler, void(error_code)>(
        [this, state = Start](auto& self, error_code ec = {}, size_t = 0) mutable {
          if (state == Start && !failed_ && ssl_ != nullptr) {
            ERR_clear_error();
            SSL_shutdown(ssl_);
            if (!out_.empty()) return flush(self, state);
          }
          finish(self, state, ec);
        },
        handler, socket_);
  }

 private:
  // Largest TLS record payload: small pieces are gathered up to it before they are encrypted.
  static constexpr size_t kRecord = SSL3_RT_MAX_PLAIN_LENGTH;
  // Room for one full record read from the socket at a time, and more.
  static constexpr size_t kInput = 2 * (SSL3_RT_MAX_PLAIN_LENGTH + 512);

  // Where a composed operation stands: not yet suspended (a completion then is posted, not
  // run inside the call that started it), or resumed after a socket operation.
  enum State { Start, Resumed };

  template <class Self, class... Args>
  void finish(Self& self, State state, Args... args) {
    if (state == Resumed) return self.complete(args...);
    boost::asio::post(socket_.get_executor(),
                      [self = std::move(self), args...]() mutable { self.complete(args...); });
  }

  // Reads what the socket has into the input buffer; resumes `self`.
  template <class Self>
  void fill(Self& self, State& state) {
    state = Resumed;
    if (in_.size() < kInput) in_.resize(kInput);
    if (inBegin_ == inEnd_) inBegin_ = inEnd_ = 0;
    if (inEnd_ == in_.size()) {  // OpenSSL takes what it has before asking: never full here
      std::memmove(in_.data(), in_.data() + inBegin_, inEnd_ - inBegin_);
      inEnd_ -= inBegin_;
      inBegin_ = 0;
    }
    socket_.async_read_some(
        boost::asio::buffer(in_.data() + inEnd_, in_.size() - inEnd_),
        [this, self = std::move(self)](error_code ec, size_t n) mutable {
          inEnd_ += n;
          if (ec == boost::asio::error::eof) {
            // OpenSSL is told of the end as a read of nothing; it decides what that means.
            eof_ = true;
            ec = {};
          }
          self(ec, n);
        });
  }

  // Sends the output buffer; resumes `self`.
  template <class Self>
  void flush(Self& self, State& state) {
    state = Resumed;
    boost::asio::async_write(socket_, boost::asio::buffer(out_),
                             [this, self = std::move(self)](error_code ec, size_t) mutable {
                               out_.clear();
                               if (out_.capacity() > kOutputKept) out_.shrink_to_fit();
                               if (ec) failed_ = true;
                               self(ec, 0);
                             });
  }

  template <class Self>
  void sendThenFail(Self& self, State& state, error_code failure) {
    state = Resumed;
    boost::asio::async_write(socket_, boost::asio::buffer(out_),
                             [this, self = std::move(self), failure](error_code, size_t) mutable {
                               out_.clear();
                               self.complete(failure);
                             });
  }

  // Encrypts the start of `buffers`, at most kMaxFlight bytes (`taken`), into the output
  // buffer, pieces smaller than a record gathered into one (the header block with the start
  // of the body).
  template <class ConstBuffers>
  error_code encrypt(const ConstBuffers& buffers, size_t& taken) {
    taken = 0;
    size_t plain = std::min(boost::asio::buffer_size(buffers), kMaxFlight);
    out_.reserve(plain + (plain / kRecord + 2) * kRecordOverhead);
    stage_.clear();
    stage_.reserve(kRecord);
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && taken < plain; ++it) {
      const char* p = static_cast<const char*>(it->data());
      size_t n = std::min(it->size(), plain - taken);
      taken += n;
      while (n > 0) {
        if (stage_.empty() && n >= kRecord) {
          if (auto ec = sslWrite(p, n)) return ec;
          break;
        }
        size_t take = std::min(n, kRecord - stage_.size());
        stage_.append(p, take);
        p += take;
        n -= take;
        if (stage_.size() == kRecord) {
          if (auto ec = sslWrite(stage_.data(), stage_.size())) return ec;
          stage_.clear();
        }
      }
    }
    if (!stage_.empty()) {
      if (auto ec = sslWrite(stage_.data(), stage_.size())) return ec;
    }
    return {};
  }

  error_code sslWrite(const char* p, size_t n) {
    ERR_clear_error();
    size_t written = 0;
    // The output buffer takes every record: a write never waits for the socket.
    if (SSL_write_ex(ssl_, p, n, &written) == 1 && written == n) return {};
    return failure(SSL_get_error(ssl_, 0));
  }

  // The error for an OpenSSL failure; the connection is not used for TLS after it.
  error_code failure(int err) {
    failed_ = true;
    unsigned long code = ERR_peek_last_error();
    if (err == SSL_ERROR_SSL && ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
      ERR_clear_error();
      return boost::asio::ssl::error::stream_truncated;
    }
    if (err == SSL_ERROR_SYSCALL && code == 0) {
      return eof_ ? error_code(boost::asio::ssl::error::stream_truncated)
                  : error_code(boost::asio::error::connection_reset);
    }
    return make(code != 0 ? ERR_get_error() : static_cast<unsigned long>(SSL_R_UNKNOWN_PROTOCOL));
  }
  static error_code make(unsigned long code) {
    ERR_clear_error();
    return error_code(static_cast<int>(code), boost::asio::error::get_ssl_category());
  }

  // The BIO between OpenSSL and the two buffers.
  static BIO_METHOD* method() {
    static BIO_METHOD* m = [] {
      BIO_METHOD* b = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tessarine tls");
      BIO_meth_set_write_ex(b, [](BIO* bio, const char* data, size_t n, size_t* written) {
        auto* s = static_cast<TlsStream*>(BIO_get_data(bio));
        s->out_.append(data, n);
        *written = n;
        return 1;
      });
      BIO_meth_set_read_ex(b, [](BIO* bio, char* data, size_t n, size_t* read) {
        auto* s = static_cast<TlsStream*>(BIO_get_data(bio));
        BIO_clear_retry_flags(bio);
        size_t have = s->inEnd_ - s->inBegin_;
        if (have == 0) {
          *read = 0;
          if (s->eof_) return 0;
          BIO_set_retry_read(bio);
          return 0;
        }
        size_t take = std::min(have, n);
        std::memcpy(data, s->in_.data() + s->inBegin_, take);
        s->inBegin_ += take;
        *read = take;
        return 1;
      });
      BIO_meth_set_ctrl(b, [](BIO* bio, int cmd, long, void*) -> long {
        auto* s = static_cast<TlsStream*>(BIO_get_data(bio));
        switch (cmd) {
          case BIO_CTRL_FLUSH:
            return 1;
          case BIO_CTRL_PENDING:
            return static_cast<long>(s->inEnd_ - s->inBegin_);
          case BIO_CTRL_WPENDING:
            return static_cast<long>(s->out_.size());
          case BIO_CTRL_EOF:
            return s->eof_ && s->inEnd_ == s->inBegin_;
          default:
            return 0;
        }
      });
      return b;
    }();
    return m;
  }

  // Plaintext encrypted per send: a large reply is sent a part at a time, so that its
  // ciphertext never doubles the memory it takes (asio::async_write offers no more than
  // this to one write_some anyway). Four full records.
  static constexpr size_t kMaxFlight = 64 * 1024;
  // Most a record adds to its plaintext (header, content type, AEAD tag; a TLS 1.2 nonce).
  static constexpr size_t kRecordOverhead = 64;
  // An output buffer grown past this by a large reply is not kept for the next one.
  static constexpr size_t kOutputKept = 96 * 1024;

  Socket socket_;
  SSL* ssl_;
  std::vector<char> in_;  // ciphertext read, [inBegin_, inEnd_) not yet taken by OpenSSL
  size_t inBegin_ = 0, inEnd_ = 0;
  std::string out_;    // ciphertext to send
  std::string stage_;  // plaintext pieces gathered into one record
  bool eof_ = false;     // the client closed its side
  bool failed_ = false;  // a fatal TLS error or a failed send: no close_notify
};

}  // namespace tessarine::http::detail
