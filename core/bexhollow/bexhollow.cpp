#include "core/bexhollow/bexhollow.h"

#include <exception>

#include "core/ambrecht/ambrecht.h"
#include "core/support/errors.h"

namespace bexhollow {

MatlabRunner::MatlabRunner(const models::RunConfig& config) : QThread(nullptr), _config(config) {
    // The parallel runner lives in a library of its own; make sure its factory
    // is in place before the runner is chosen.
    ambrecht::install_parallel_runner();
    _runner = drovana::create_runner(_config);
    _runner->on_log_line = [this](const QString& line) { _on_log_line(line); };
    _runner->on_progress = [this](int done, double ts) { _on_progress(done, ts); };
}

MatlabRunner::~MatlabRunner() {
    if (isRunning()) {
        _runner->stop();
        wait();
    }
    // Releasing the runner detaches its callbacks (waiting for a call in flight),
    // so a reader that outlives this object finds nothing of it.
    _runner.reset();
}

void MatlabRunner::stop() { _runner->stop(); }

void MatlabRunner::force_finish() { _runner->force_finish(); }

void MatlabRunner::run() {
    int code = -1;
    std::optional<QString> error;
    try {
        code = _runner->run();
        error = _runner->error_msg;
    } catch (const support::Error& e) {
        error = e.message();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("运行错误");
    }
    if (error) {
        emit error_occurred(*error);
    } else {
        emit finished(code);
    }
}

void MatlabRunner::_on_log_line(const QString& line) { emit output_received(line); }

void MatlabRunner::_on_progress(int cases_done, double last_activity_ts) {
    emit progress_updated(cases_done, last_activity_ts);
}

}  // namespace bexhollow
