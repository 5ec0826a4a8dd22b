// Whether a loopback port has closed. A sign-in listener closes its port on a task of its own, so
// a test that saw the listener end waits for the port to refuse.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>

#include "eventually.h"

namespace quorvane::server::testing {

inline bool port_closes(std::uint16_t port) {
    return quorvane::eventually([port] {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket socket(io);
        boost::system::error_code error;
        socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port}, error);
        return error == boost::asio::error::connection_refused;
    });
}

}  // namespace quorvane::server::testing
