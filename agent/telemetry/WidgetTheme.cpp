/*
 * Maps each theme to its stored string and its display name, and finds a theme again from the
 * stored string. The lookup compares against rawValue() for each entry of allCases, so a new theme
 * must be added to the enum, that array and both switches.
 */
#include "WidgetTheme.h"

namespace WidgetThemes {

QString rawValue(WidgetTheme theme)
{
    switch (theme) {
    case WidgetTheme::triforce:
        return QStringLiteral("triforce");
    case WidgetTheme::rupee:
        return QStringLiteral("rupee");
    case WidgetTheme::pokeball:
        return QStringLiteral("pokeball");
    case WidgetTheme::k8s:
        return QStringLiteral("k8s");
    case WidgetTheme::cat:
        return QStringLiteral("cat");
    case WidgetTheme::rocket:
        return QStringLiteral("rocket");
    case WidgetTheme::atom:
        return QStringLiteral("atom");
    }
    // Reached only by a value outside the enum, such as a bad cast; label() returns a null string
    // in that case.
    return QStringLiteral("triforce");
}

QString label(WidgetTheme theme)
{
    switch (theme) {
    case WidgetTheme::triforce:
        return QStringLiteral("Trifuerza");
    case WidgetTheme::rupee:
        return QStringLiteral("Rupia");
    case WidgetTheme::pokeball:
        return QStringLiteral("Pokébola");
    case WidgetTheme::k8s:
        return QStringLiteral("Kubernetes");
    case WidgetTheme::cat:
        return QStringLiteral("Gato");
    case WidgetTheme::rocket:
        return QStringLiteral("Cohete");
    case WidgetTheme::atom:
        return QStringLiteral("Átomo");
    }
    return {};
}

std::optional<WidgetTheme> fromRawValue(const QString& rawValue)
{
    for (WidgetTheme theme : allCases) {
        // Qualified because the parameter hides the function of the same name.
        if (WidgetThemes::rawValue(theme) == rawValue)
            return theme;
    }
    return std::nullopt;
}

} // namespace WidgetThemes
