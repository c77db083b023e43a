/*
 * Hands control straight to the application's shared entry point.
 */
#include "ApplicationMain.h"

int main(int argc, char* argv[]) { return keelward::ApplicationMain(argc, argv); }
