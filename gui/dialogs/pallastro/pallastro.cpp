/*
 * Asks for a keyword and a value in a small form and releases them only once the keyword has
 * passed its checks. OK leads to _on_ok, which either warns and leaves the dialog open or accepts
 * it; Cancel rejects without checks. After acceptance, result_data reads the fields again.
 */
#include "gui/dialogs/pallastro/pallastro.h"

#include "core/support/text.h"
#include "gui/i18n/i18n.h"
#include "gui/widgets/helpers/dialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace pallastro {

using i18n::T;

namespace {
// A keyword must not hold these; they are tested in this order.
constexpr char16_t kForbidden[] = {u',', u'\t', u'\n', u'\r'};
constexpr int kMaxKeywordLength = 64;
}  // namespace

InsertParamDialog::InsertParamDialog(QWidget* parent) : QDialog(parent) {
    _init_ui();
    // _init_ui creates the labels without text, so this call fills them; later language changes
    // reuse it.
    _retranslate();
    connect(i18n::translator(), &i18n::Translator::language_changed, this,
            &InsertParamDialog::_retranslate);
    connect(_buttons, &QDialogButtonBox::accepted, this, &InsertParamDialog::_on_ok);
    connect(_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void InsertParamDialog::_init_ui() {
    setMinimumWidth(360);
    auto* layout = new QVBoxLayout(this);

    _hint = new QLabel(this);
    _hint->setWordWrap(true);
    _hint->setStyleSheet(QStringLiteral("color:#555; font-size:11px;"));
    layout->addWidget(_hint);

    auto* form = new QFormLayout();
    _kw_label = new QLabel(this);
    _kw_edit = new QLineEdit(this);
    // The limit applies to the raw text, so surrounding spaces count towards it although they are
    // trimmed later.
    _kw_edit->setMaxLength(kMaxKeywordLength);
    _val_label = new QLabel(this);
    _val_edit = new QLineEdit(QStringLiteral("0"), this);
    form->addRow(_kw_label, _kw_edit);
    form->addRow(_val_label, _val_edit);
    layout->addLayout(form);

    _buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                    Qt::Horizontal, this);
    layout->addWidget(_buttons);
}

void InsertParamDialog::_retranslate(const QString&) {
    setWindowTitle(T("param_panel.dlg.insert.title"));
    _hint->setText(T("param_panel.dlg.insert.hint"));
    _kw_label->setText(T("param_panel.dlg.insert.keyword"));
    _val_label->setText(T("param_panel.dlg.insert.value"));
}

void InsertParamDialog::_on_ok() {
    try {
        // Trimmed before the tests: a field of spaces counts as empty, and " a,b " becomes "a,b"
        // and is refused for its comma.
        const QString kw = support::py_strip(_kw_edit->text());
        if (kw.isEmpty()) {
            widget_helpers::warning(this, T("param_panel.dlg.insert.title"),
                                    T("param_panel.dlg.insert.empty_keyword"));
            return;
        }
        for (char16_t c : kForbidden) {
            if (kw.contains(QChar(c))) {
                widget_helpers::warning(this, T("param_panel.dlg.insert.title"),
                                        T("param_panel.dlg.insert.invalid_keyword", {{"kw", kw}}));
                return;
            }
        }
        accept();
    } catch (const std::exception& e) {
        // Logged instead of passed on, because Qt does not support exceptions thrown through its
        // signal delivery.
        qWarning("InsertParamDialog: %s", e.what());
    }
}

std::optional<std::pair<QString, QString>> InsertParamDialog::result_data() const {
    // Also covers a dialog that has not been closed yet, whose result is not Accepted.
    if (result() != QDialog::Accepted)
        return std::nullopt;
    // The fields still hold the raw text, so trimming is repeated to return the keyword exactly as
    // it was checked. The value is not checked and may be empty.
    return std::make_pair(support::py_strip(_kw_edit->text()), support::py_strip(_val_edit->text()));
}

}  // namespace pallastro
