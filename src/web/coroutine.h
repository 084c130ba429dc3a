// Internal to the server: the coroutine types that the accept loop and the
// connections share. Included only by src/web/*.cpp, which may see Asio.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tidewell::web::detail {

// Every coroutine runs on the server's one io_context.
using Executor = boost::asio::io_context::executor_type;
template <typename T = void>
using Task = boost::asio::awaitable<T, Executor>;
inline constexpr boost::asio::use_awaitable_t<Executor> kAwait;

}  // namespace tidewell::web::detail
