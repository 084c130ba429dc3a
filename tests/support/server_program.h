// Helpers of the tests that run the server program: its settings, a database
// with a key already in it, its start and the wait for its listener.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace tidewell::testing {

// The settings of a server on 127.0.0.1:port with its data in dataDir and the
// repository's migrations, templates and static files ("NAME=value" entries).
[[nodiscard]] std::vector<std::string> ServerEnv(int port, const std::filesystem::path& dataDir);

// Migrates the database in dataDir (creating the directory) and stores a key
// with every permission over all projects; returns the raw key. Throws on failure.
[[nodiscard]] std::string SeedFullKey(const std::filesystem::path& dataDir);

// Whether the process owner listens on port itself within about two seconds:
// a socket of its own in LISTEN, so that another test's program that took the
// port first is never taken for it.
[[nodiscard]] bool WaitUntilListening(int port, pid_t owner);

// build/bin/server started in workDir with the settings env(port) gives for a
// free port, once it listens there itself; *port is set to that port. A port
// that another program took in the meantime is given up for a new one, up to
// five times. Throws when the server does not start.
[[nodiscard]] std::unique_ptr<ChildProcess> StartServer(const std::filesystem::path& workDir,
                                                        const std::function<std::vector<std::string>(int port)>& env,
                                                        int* port);

// n bytes that do not repeat, so that a piece in the wrong place shows.
[[nodiscard]] std::string UnrepeatedBytes(std::size_t n, std::uint64_t seed);

}  // namespace tidewell::testing
