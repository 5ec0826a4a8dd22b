// TEMPORARY until the curl driver lands: every exchange fails.
#include "server/detail/transport.h"

namespace quorvane::server::detail {

namespace {
class NoTransport final : public Transport {
public:
    boost::asio::awaitable<std::expected<Answered, std::monostate>> exchange(Exchange) override {
        co_return std::unexpected(std::monostate{});
    }
};
}  // namespace

std::expected<std::unique_ptr<Transport>, std::string> curl_transport(boost::asio::any_io_executor,
                                                                      const ClientOptions&) {
    return std::unique_ptr<Transport>(new NoTransport);
}

}  // namespace quorvane::server::detail
