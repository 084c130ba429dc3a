// Helpers of the tests that run the server program: its settings, a database
// with a key already in it, and the wait for its listener.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tidewell::testing {

// The settings of a server on 127.0.0.1:port with its data in dataDir and the
// repository's migrations, templates and static files ("NAME=value" entries).
[[nodiscard]] std::vector<std::string> ServerEnv(int port, const std::filesystem::path& dataDir);

// Migrates the database in dataDir (creating the directory) and stores a key
// with every permission over all projects; returns the raw key. Throws on failure.
[[nodiscard]] std::string SeedFullKey(const std::filesystem::path& dataDir);

// Whether a connection to 127.0.0.1:port succeeds within about two seconds.
[[nodiscard]] bool WaitUntilListening(int port);

// n bytes that do not repeat, so that a piece in the wrong place shows.
[[nodiscard]] std::string UnrepeatedBytes(std::size_t n, std::uint64_t seed);

}  // namespace tidewell::testing
