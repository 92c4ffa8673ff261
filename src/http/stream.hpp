// Replies that stay open after their head and are written to while they last (server-sent
// events). A handler hands the server a StreamSource in Response::stream; once the head is
// out the server opens a StreamWriter over the connection. An open stream holds no thread:
// it is a socket waiting in the server's event loop, written from any thread through it.
#pragma once

#include <memory>
#include <string>

namespace tessarine::http {

// The writing end of one open stream. Thread-safe; no call blocks.
class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  // Queues `bytes` after what was queued before. Returns false, queueing nothing, once the
  // stream has ended. A client that leaves more than kStreamBacklog bytes unread is
  // disconnected (the stream ends).
  virtual bool Send(std::string bytes) = 0;
  // Ends the stream: what is queued still goes out, then the connection closes.
  virtual void Close() = 0;
  // Ends the stream at once as incomplete: what is queued is dropped and the connection is
  // reset, so that the client sees a failed reply rather than a short one.
  virtual void Abort() = 0;
  // True once the stream has ended (closed by either side); stays true.
  virtual bool Ended() const = 0;
};

// Bytes a stream may hold unsent before its client is taken for gone.
inline constexpr size_t kStreamBacklog = size_t{256} << 10;

// What a streamed reply's handler gives the server. Both calls run on the connection's I/O
// thread and must not block.
class StreamSource {
 public:
  virtual ~StreamSource() = default;
  // The head has been sent; `writer` writes the body from here on.
  virtual void Opened(std::shared_ptr<StreamWriter> writer) = 0;
  // Once, after Opened, when the stream has ended for any reason (the client went away, the
  // server shuts down, Close was called). Not called when the head could not be sent.
  virtual void Ended() = 0;
  // Each time everything queued so far has been written to the connection while the stream
  // is open: a source that writes as fast as its client reads sends more here. Need not be
  // overridden.
  virtual void Drained() {}
};

}  // namespace tessarine::http
