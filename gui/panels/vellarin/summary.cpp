// The COM result box, the calibration box, the port order and the reset of
// every result display before a new run.

#include "gui/panels/vellarin/vellarin.h"

#include "gui/i18n/i18n.h"

#include <QGroupBox>
#include <QLabel>
#include <QTabWidget>
#include <QTableWidget>

using i18n::T;

namespace vellarin {

// Fills the COM and calibration boxes and clears the displays before a new run. The stored run
// failure steers both boxes: while it is set, the COM box shows the reason in place of a verdict.
// Since set_run_failure only stores the reason, it has to be called before show_results or
// show_calibration_failure for them to see it, and after clear_results, which drops it. The pass
// threshold likewise has to be set before show_results, which judges the value at once.
// _reword_run_failure later words the stored reason again in the labels that show it.
void ResultPanel::show_results(const venmora::MetricResults& results) {
    std::optional<double> com;
    if (const auto* value = results.find(QStringLiteral("COM")))
        com = *value;
    _update_com_display(com, venmora::is_pass(com, _pass_threshold));
    _tabs->setCurrentIndex(0);
}

// The failure is tested first, so a value that would pass still gets no PASS and "passed" is
// ignored.
void ResultPanel::_update_com_display(std::optional<double> com_val, std::optional<bool> passed) {
    if (_run_failure) {
        // A run that did not end soundly has no verdict: what it produced is
        // shown without one, and the status says why.
        _com_value_label->setText(com_val ? com_value_text(*com_val) : QStringLiteral("N/A"));
        _com_value_label->setStyleSheet(_value_style(PEND_COLOR));
        _com_status_label->setText(run_failure_text(*_run_failure));
        _com_status_label->setStyleSheet(_status_style(FAIL_COLOR));
        return;
    }
    if (!com_val) {
        _com_value_label->setText(QStringLiteral("N/A"));
        _com_value_label->setStyleSheet(_value_style(PEND_COLOR));
        _com_status_label->setText(T(QStringLiteral("vellarin.status.parse_fail")));
        _com_status_label->setStyleSheet(_plain_style(PEND_COLOR));
        return;
    }
    // A missing verdict counts as not passed, so a value without one is shown as FAIL.
    const bool ok = passed.value_or(false);
    const QString& color = ok ? PASS_COLOR : FAIL_COLOR;
    _com_value_label->setText(com_value_text(*com_val));
    _com_value_label->setStyleSheet(_value_style(color));
    _com_status_label->setText(ok ? QStringLiteral("PASS ✓") : QStringLiteral("FAIL ✗"));
    _com_status_label->setStyleSheet(_status_style(color));
}

void ResultPanel::show_calibration_result(const QString& value_str, const QString& label) {
    _cal_value_label->setText(value_str);
    _cal_title_label->setText(label + QLatin1Char(':'));
    _cal_status_label->setText(T(QStringLiteral("vellarin.cal_done")));
    _cal_status_label->setStyleSheet(QStringLiteral("color:#1565c0;"));
    // Marks the status as the "done" text, so that _reword_run_failure does not overwrite it with
    // a failure reason.
    _cal_shows_failure = false;
    _calibration_box->setVisible(true);
}

// Without a stored failure nothing changes, not even the visibility of the box. The title keeps
// the label it had before.
void ResultPanel::show_calibration_failure() {
    if (!_run_failure)
        return;
    // No value of a run that did not end soundly is a calibration result.
    _cal_value_label->setText(QStringLiteral("—"));
    _cal_status_label->setText(run_failure_text(*_run_failure));
    _cal_status_label->setStyleSheet(QStringLiteral("color:") + FAIL_COLOR + QLatin1Char(';'));
    _cal_shows_failure = true;
    _calibration_box->setVisible(true);
}

// The flag is cleared with the box, so a later rewording leaves the hidden status alone.
void ResultPanel::hide_calibration_result() {
    _calibration_box->setVisible(false);
    _cal_shows_failure = false;
}

void ResultPanel::clear_results() {
    _com_value_label->setText(QStringLiteral("—"));
    _com_value_label->setStyleSheet(_value_style(PEND_COLOR));
    _com_status_label->setText(T(QStringLiteral("vellarin.status.waiting")));
    _com_status_label->setStyleSheet(_plain_style(PEND_COLOR));

    _clear_case_displays();
    hide_calibration_result();
    clear_report();
    // Forgets the last run's reason; otherwise the next show_results would report it for the new
    // run.
    _run_failure.reset();
}

// An order that does not have exactly four entries is ignored and the previous one stays in force.
void ResultPanel::set_port_order(const QList<int>& port_order) {
    if (port_order.size() == 4)
        _port_order = port_order;
}

void ResultPanel::set_pass_threshold(double threshold) { _pass_threshold = threshold; }

// Passing none removes the failure. The labels keep their text until one of the show methods or a
// rewording runs.
void ResultPanel::set_run_failure(const std::optional<RunFailure>& failure) { _run_failure = failure; }

// A reason given as text becomes a failure of kind Text, which is shown word for word in every
// language.
void ResultPanel::set_run_failure(const std::optional<QString>& reason) {
    set_run_failure(reason ? std::optional<RunFailure>(RunFailure::reason_text(*reason)) : std::nullopt);
}

// Replaces only wording; values, colours and visibility stay as they are. The COM status needs no
// flag like the calibration box, since a stored failure always takes over that label.
void ResultPanel::_reword_run_failure() {
    if (!_run_failure)
        return;
    _com_status_label->setText(run_failure_text(*_run_failure));
    if (_cal_shows_failure)
        _cal_status_label->setText(run_failure_text(*_run_failure));
    _reword_failed_cases();
}

}  // namespace vellarin
