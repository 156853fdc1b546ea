/*
 * Builds the page that stands in for the dashboard and reads the end of a text file, such as the
 * server log whose last lines callers put in details before html() escapes them.
 */
#include "StartProblem.h"

#include <QFile>
#include <QStringList>

QString StartProblem::html() const
{
    // Escaped here because the block goes into the page as finished markup; with no details its
    // heading goes too.
    const QString detailsBlock = details.isEmpty()
        ? QString()
        : QStringLiteral("<h2>Lo que se vio</h2><pre>%1</pre>").arg(details.toHtmlEscaped());
    // One arg() call with all four texts fills the markers in a single pass, so a "%2" inside a
    // title or log line stays literal; chained calls would replace it.
    return QStringLiteral(
        "<!DOCTYPE html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>Zel Vora: %1</title>"
        "<meta name=\"color-scheme\" content=\"dark\"><style>"
        "html,body{margin:0;background:rgb(8,10,18);color:rgba(255,255,255,.92);"
        "font:14px system-ui,'DejaVu Sans',sans-serif}"
        "main{max-width:760px;margin:0 auto;padding:48px 28px}"
        ".box{border:1px solid rgba(255,159,10,.45);background:rgba(255,159,10,.1);border-radius:12px;"
        "padding:18px 22px}"
        "h1{margin:0 0 10px;font-size:20px;color:#ff9f0a}"
        "h2{margin:18px 0 6px;font-size:13px;color:rgba(235,235,245,.75)}"
        "p{line-height:1.5;margin:8px 0;overflow-wrap:anywhere}"
        "pre{white-space:pre-wrap;overflow-wrap:anywhere;background:rgba(0,0,0,.35);border-radius:8px;"
        "padding:10px 12px;font-size:12px;color:rgba(235,235,245,.85)}"
        ".note{color:rgba(235,235,245,.75);font-size:13px}"
        "</style></head><body><main><div class=\"box\" role=\"alert\">"
        "<h1>%1</h1><p>%2</p><h2>Qué hacer</h2><p>%3</p>%4</div>"
        "<p class=\"note\">Zel Vora vuelve a intentarlo solo cada pocos segundos y muestra el tablero en "
        "cuanto el servidor responda; «Recargar» (Ctrl+R) lo intenta ahora mismo.</p>"
        "</main></body></html>")
        .arg(title.toHtmlEscaped(), cause.toHtmlEscaped(), remedy.toHtmlEscaped(), detailsBlock);
}

QString lastLines(const QString& path, int maxLines)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    constexpr qint64 window = 8 * 1024;
    // A 10000-byte file is read from byte 1808, so the first line, or even its first character,
    // may be cut.
    if (file.size() > window)
        file.seek(file.size() - window);
    QStringList lines = QString::fromUtf8(file.read(window)).split(QLatin1Char('\n'));
    // The newline ending the file leaves an empty last entry that would otherwise use up one of
    // maxLines.
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    // With 20 lines and maxLines 12, mid(8) keeps the last 12.
    if (lines.size() > maxLines)
        lines = lines.mid(lines.size() - maxLines);
    return lines.join(QLatin1Char('\n'));
}
