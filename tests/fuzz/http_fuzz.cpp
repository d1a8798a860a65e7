// HTTP responses and icon links: the input, from its second byte on, is what a web server
// sends over a loopback connection; it is read as a whole response or, with an odd first
// byte, up to the page's head, and then asked what the icon loader asks: status, redirect
// target, content type and icon links, whose addresses go through the loader's address
// rules.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "fuzz_input.h"
#include "plugin/direct/MsgConstruction.h"
#include "plugin/icons/HTTPMessage.h"
#include "plugin/icons/WebIconAddress.h"
#include "pp/completion_callback.h"
#include "pp/errors.h"
#include "pp/net_address.h"
#include "pp/tcp_socket.h"
#include "support/loopback_listener.h"

namespace {

volatile size_t g_sink;

const pp::InstanceHandle kInstance(1);

class Server {
 public:
  Server() { fd_ = ListenOnLoopback(0, &port_); }
  pp::NetAddress address() const {
    PP_NetAddress_IPv4 ipv4{};
    ipv4.port = htons(static_cast<uint16_t>(port_));
    ipv4.addr[0] = 127;
    ipv4.addr[3] = 1;
    return pp::NetAddress(kInstance, ipv4);
  }
  int Accept() const { return fd_ < 0 ? -1 : accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

void FollowAddress(const std::string& reference) {
  std::string host;
  std::string path;
  if (!webicon::ResolveReference(reference, "example.test", "dir/icon.ico", &host, &path)) return;
  g_sink = webicon::IsValidHost(webicon::ReduceToHost(host)) + webicon::RequestPath(path).size();
}

void Ask(HTTPMessage& reader, MsgConstruction& m) {
  int status = 0;
  g_sink = reader.IsMessageOK(m, &status);
  FollowAddress(reader.GetTagValue(m, "Location:"));
  g_sink = reader.MessageContentType(m).size();
  int position = 0;
  for (int i = 0; i < 64; ++i) {
    const std::string tag = reader.GetXMLTagValue(m, "LINK", &position);
    if (tag.empty()) break;
    FollowAddress(tag);
    position += 5;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Server* server = new Server;
  fuzz::Input input(data, size);
  const bool head = input.u8() % 2 == 1;
  const fuzz::Bytes response = input.rest();
  g_sink = webicon::IsValidHost(webicon::ReduceToHost(fuzz::Text(response)));

  pp::TCPSocket socket(kInstance);
  if (socket.Connect(server->address(), pp::BlockUntilComplete()) != PP_OK) return 0;
  const int peer = server->Accept();
  if (peer < 0) return 0;
  std::thread writer([peer, &response] {
    size_t sent = 0;
    while (sent < response.size()) {
      const ssize_t put = send(peer, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
      if (put <= 0) break;
      sent += static_cast<size_t>(put);
    }
    shutdown(peer, SHUT_WR);
  });
  HTTPMessage reader;
  MsgConstruction m;
  const int ok = head ? reader.ReadHeadMessage(socket, m) : reader.ReadMessage(socket, m);
  // What the reader left unread must not hold up the writer.
  socket.Close();
  writer.join();
  close(peer);
  if (ok) Ask(reader, m);
  return 0;
}
