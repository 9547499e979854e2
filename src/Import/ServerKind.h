#pragma once

#include <QList>
#include <QString>

#include <optional>

// The servers Vistrel imports cameras from, in the order their answers are recognised.
enum class ServerKind { Moonraker, Go2rtc, Frigate, HomeAssistant };

namespace ServerKinds {
const QList<ServerKind>& allCases();
// The name --from takes: "homeassistant", "go2rtc", "frigate" or "moonraker".
QString name(ServerKind kind);
std::optional<ServerKind> fromName(const QString& name);
// The server's name for the user.
QString label(ServerKind kind);
// Every name --from takes, as a choice among them: "homeassistant, go2rtc, frigate or moonraker".
QString nameChoices();
} // namespace ServerKinds
