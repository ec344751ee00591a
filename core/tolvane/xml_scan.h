#pragma once
// A small pull reader for the large parts of a workbook that are read element
// by element (worksheets, the shared-strings table). It reads UTF-8 in place,
// several times faster than QXmlStreamReader on these parts, and checks what a
// damaged part shows: elements that do not nest or end, broken tags, unknown
// entities. It does not check names, namespaces or characters, and refuses a
// document type declaration (no workbook part has one).
//
// As in QXmlStreamReader, an empty element (<c/>) gives a start and then an end,
// element names are local (without a prefix), attributes are looked up by their
// name as written, and texts come with entities resolved and line ends as line
// feeds.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>
#include <vector>

namespace tolvane {

class XmlScanner {
public:
    enum class Token { None, StartElement, EndElement, Characters, EndDocument, Invalid };

    // The part's bytes: UTF-8, or UTF-16 with its byte-order mark, or another
    // encoding its declaration names. `xml` must outlive the scanner.
    explicit XmlScanner(const QByteArray& xml);
    explicit XmlScanner(QByteArray&&) = delete;  // the bytes must stay

    Token next();
    Token token() const { return token_; }
    bool is_start() const { return token_ == Token::StartElement; }
    bool is_end() const { return token_ == Token::EndElement; }
    bool at_end() const { return token_ == Token::EndDocument || token_ == Token::Invalid; }
    bool has_error() const { return token_ == Token::Invalid; }
    const QString& error_string() const { return error_; }

    // Start and end elements: the local name.
    QByteArrayView name() const { return local_; }
    // Start elements: an attribute's value by its name as written, entities resolved.
    std::optional<QString> attribute(QByteArrayView qualified_name) const;
    // Characters: the text.
    QString text() const;
    // On a start element: the text of everything inside it, and the reader on
    // its end element.
    QString read_element_text();
    // On a start element: moves to its end element.
    void skip_element();

private:
    Token fail(const char* what);
    Token start_tag();
    Token end_tag();
    enum class Mode { Text, CData, Attribute };
    static bool decode(QByteArrayView raw, Mode mode, QByteArray& out);

    QByteArray converted_;  // the part in UTF-8, when it came in another encoding
    const char* p_ = nullptr;
    const char* end_ = nullptr;
    Token token_ = Token::None;
    QString error_;
    QByteArrayView qualified_;
    QByteArrayView local_;
    QByteArrayView text_;   // the text as it stands in the part
    bool text_raw_ = true;  // ... and as it reads, needing no entity or line-end work
    QByteArray decoded_;    // the text as it reads, otherwise
    bool pending_end_ = false;
    bool had_root_ = false;
    struct Attribute {
        QByteArrayView name;
        QByteArrayView value;
    };
    std::vector<Attribute> attributes_;
    std::vector<QByteArrayView> open_;  // qualified names of the open elements
};

}  // namespace tolvane
