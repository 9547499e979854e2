#pragma once

// `vistrel --probe`: runs one camera's stream controller without any window and prints, one
// line per event, what it does. Needs no display (QCoreApplication only). Returns the exit
// status: 0 when the wanted number of pictures arrived, 1 on timeout, a final failure or a
// signal, 2 for unusable arguments.
int runProbe(int argc, char* argv[]);
