#pragma once

#include <QHashFunctions>
#include <QString>

#include <array>
#include <optional>

// The seven figures of the animated status icon, in the order the panel lists them.
enum class WidgetTheme
{
    triforce,
    rupee,
    pokeball,
    k8s,
    cat,
    rocket,
    atom,
};

namespace WidgetThemes {

inline constexpr std::array<WidgetTheme, 7> allCases = {
    WidgetTheme::triforce,
    WidgetTheme::rupee,
    WidgetTheme::pokeball,
    WidgetTheme::k8s,
    WidgetTheme::cat,
    WidgetTheme::rocket,
    WidgetTheme::atom,
};

// The stored and identifying string of a theme.
QString rawValue(WidgetTheme theme);
// Same as rawValue(): themes are identified by their raw value.
inline QString id(WidgetTheme theme)
{
    return rawValue(theme);
}
// The Spanish display name.
QString label(WidgetTheme theme);
// Exact, case-sensitive lookup; no trimming.
std::optional<WidgetTheme> fromRawValue(const QString& rawValue);

} // namespace WidgetThemes

// A theme hashes like its raw value.
inline size_t qHash(WidgetTheme theme, size_t seed = 0)
{
    return qHash(WidgetThemes::rawValue(theme), seed);
}
