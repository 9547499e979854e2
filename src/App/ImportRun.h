#pragma once

// `vistrel --import ADDRESS [--from SERVER] [--token-file PATH] [--dry-run]`: adds the cameras of
// a Home Assistant, go2rtc, Frigate or Moonraker server to the camera list. While Vistrel runs,
// the import goes to it over the single-instance channel; otherwise this process changes the
// settings file (and the keychain) itself. Needs no display (QCoreApplication only). Returns the
// exit status: 0 when the server listed its cameras, 1 when it could not be reached, refused or
// is none of those servers, 2 for unusable arguments.
int runImport(int argc, char* argv[]);
