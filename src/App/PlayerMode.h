#pragma once

// `vistrel --player`: a player child of a running Vistrel, which started it with its channel as
// descriptor 3 and the shared frames as descriptor 4 (see PlayerChild). Without a window, before
// any QApplication exists; ends when Vistrel closes the channel or goes away.
int runPlayer(int argc, char* argv[]);
