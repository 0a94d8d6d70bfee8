// lf's cleaner: a separate program because lf's `set cleaner` names a program without arguments.
#include "preview_client.h"

int main(int argc, char** argv) { return orva::client::runPreviewClient(argc, argv, true); }
