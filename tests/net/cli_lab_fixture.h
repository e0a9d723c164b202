// The fixture of the multi-host zelvi-cli tests: a temporary directory for keys, receive folders
// and stderr files, and zelvi-cli daemons started on lab hosts and followed through their events.
#pragma once

#include "cli_events.h"
#include "cli_lab_args.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zelvi::nettest {

class CliLabTest : public ::testing::Test {
protected:
    zelvipipe::testing::TempDir dir;
    std::vector<std::unique_ptr<CliEvents>> nodes;

    std::string keys() const { return dir / "keys"; }
    std::string rx(int host) const { return dir / ("rx" + std::to_string(host)); }

    // zelvi-cli daemon on `host`, receiving into rx(host), its stderr in ROLE+HOST.err.
    CliEvents& daemon(NetnsLab& lab, int host, std::vector<std::string> more = {}, const std::string& role = "daemon")
    {
        more.insert(more.begin(), { "--receive-dir", rx(host) });
        auto& p = lab.spawn(
            host, cliArgs(keys(), host, "daemon", role, more), { dir / (role + std::to_string(host) + ".err") });
        nodes.push_back(std::make_unique<CliEvents>(p));
        return *nodes.back();
    }
};

} // namespace zelvi::nettest
