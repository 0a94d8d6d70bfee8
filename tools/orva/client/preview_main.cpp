/*
 * Runs the preview client without adding --clear to the arguments.
 */
#include "preview_client.h"

int main(int argc, char** argv) { return orva::client::runPreviewClient(argc, argv, false); }
