#pragma once
// What the whole-program benchmarks share: min/median/max of a series, the
// machine's load, the check that a benchmark driving the real client runs
// in a PID namespace of its own, the throw-away settings of an in-process
// engine, and the client's private run tree.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace kavri::bench {

struct Figures {
    std::vector<double> values;
    double min() const { return *std::min_element(values.begin(), values.end()); }
    double max() const { return *std::max_element(values.begin(), values.end()); }
    double median() const {
        auto v = values;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
    // The nearest-rank percentile: the smallest value that at least p % of
    // the values don't exceed.
    double percentile(double p) const {
        auto v = values;
        std::sort(v.begin(), v.end());
        const auto rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
        return v[rank == 0 ? 0 : rank - 1];
    }
};

// The one-minute load average.
inline double load_average() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

// The client ends every process named like a core: a benchmark that runs
// its code for real only runs where bench/run_isolated.sh put it.
inline bool in_private_namespace() {
    if (std::getenv("KAVRIVPN_BENCH_IN_NAMESPACE")) return true;
    std::fprintf(stderr, "run it through bench/run_isolated.sh (a PID namespace of its own)\n");
    return false;
}

// For an engine run in the benchmark's own process: GSettings goes to a
// throw-away keyfile with the data folder beside it, and the staged tree is
// the working directory, as for the client. Returns the folder to remove.
inline std::filesystem::path use_throwaway_settings_and_stage(const char* stage_dir) {
    std::string dir = (std::filesystem::temp_directory_path() / "kavri-bench-XXXXXX").string();
    ::mkdtemp(dir.data());
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    ::setenv("APPDATA", dir.c_str(), 1);
    std::filesystem::current_path(stage_dir);
    return dir;
}

}  // namespace kavri::bench

#ifdef QT_CORE_LIB
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace kavri::bench {

// Private per-user places and run tree for an in-process client: the data
// folder, the configuration (none), GSettings as `gsettings_backend` in a
// folder of its own, the working directory <tmp>/app/client and the staged
// devcore at <tmp>/core/linux/xray, the offscreen platform unless one is set.
class PrivateRunTree {
public:
    PrivateRunTree(const char* core, const char* gsettings_backend = "keyfile")
        : root_(QDir::tempPath() + "/kavri-bench-XXXXXX") {
        const QByteArray base = root_.path().toLocal8Bit();
        setenv("APPDATA", (base + "/appdata").constData(), 1);
        setenv("XDG_CONFIG_HOME", (base + "/config").constData(), 1);
        setenv("GSETTINGS_BACKEND", gsettings_backend, 1);
        setenv("KAVRIVPN_CONFIG", (base + "/none.ini").constData(), 1);
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        QDir().mkpath(path() + "/appdata");
        QDir().mkpath(path() + "/app/client");
        QDir().mkpath(path() + "/core/linux");
        staged_ = QFile::copy(QString::fromLocal8Bit(core), path() + "/core/linux/xray");
        QDir::setCurrent(path() + "/app/client");
    }
    bool ready() const { return root_.isValid() && staged_; }
    QString path() const { return root_.path(); }

private:
    QTemporaryDir root_;
    bool staged_ = false;
};

}  // namespace kavri::bench
#endif
