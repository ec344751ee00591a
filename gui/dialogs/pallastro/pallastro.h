#pragma once
// The dialog that asks for a new engine keyword and its default value.

#include <QDialog>
#include <QString>
#include <optional>
#include <utility>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace pallastro {

class InsertParamDialog : public QDialog {
    Q_OBJECT
public:
    explicit InsertParamDialog(QWidget* parent = nullptr);

    // (keyword, value), both trimmed, after the dialog was accepted; none otherwise.
    std::optional<std::pair<QString, QString>> result_data() const;

    QLabel* _hint = nullptr;
    QLabel* _kw_label = nullptr;
    QLineEdit* _kw_edit = nullptr;
    QLabel* _val_label = nullptr;
    QLineEdit* _val_edit = nullptr;
    QDialogButtonBox* _buttons = nullptr;

public slots:
    void _on_ok();
    void _retranslate(const QString& _lang = {});

private:
    void _init_ui();
};

}  // namespace pallastro
