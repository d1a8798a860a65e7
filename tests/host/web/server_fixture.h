#ifndef TESTS_HOST_WEB_SERVER_FIXTURE_H
#define TESTS_HOST_WEB_SERVER_FIXTURE_H

// The web server under test with a loop of its own, on a thread of its own: a test makes
// `server_` on `io_`, starts the loop, and talks to the server on its thread through
// OnServer. The server is closed and the loop ended after each test.

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "host/web/web_server.h"

namespace web_test {

class ServerFixture : public ::testing::Test {
 protected:
  // Starts the loop on the server's thread (after a test stepped it itself, too).
  void RunLoop() {
    io_.restart();
    work_.reset(new boost::asio::executor_work_guard<boost::asio::io_context::executor_type>(io_.get_executor()));
    thread_ = std::thread([this] { io_.run(); });
  }

  void TearDown() override {
    if (!server_) return;
    OnServer([this] { server_->Close(); });
    work_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
  }

  // Makes `server_` on 127.0.0.1, a free port, with `token`, and makes it listen; a fatal
  // failure when it does not (callers: ASSERT_NO_FATAL_FAILURE).
  void Listen(host::web::ServerOptions options, const std::string& token) {
    options.address = "127.0.0.1";
    options.port = 0;
    options.token = token;
    server_.reset(new host::web::Server(io_, options));
    std::string error;
    ASSERT_TRUE(server_->Listen(&error)) << error;
  }

  // Runs `f` on the server's thread, after what was posted before, and waits for it.
  void OnServer(const std::function<void()>& f) {
    std::promise<void> done;
    boost::asio::post(io_, [&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  }

  boost::asio::io_context io_;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::unique_ptr<host::web::Server> server_;
  std::thread thread_;
};

}  // namespace web_test

#endif  // TESTS_HOST_WEB_SERVER_FIXTURE_H
