#include "Keyboard.h"

namespace brindle::cli {

// The console edits lines itself (arrows, history with F7): the terminal reads whole lines there.
bool StartRawInput() { return false; }
void StopRawInput() {}
int ReadRawInput(char*, int, int) { return -1; }

}  // namespace brindle::cli
