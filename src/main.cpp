/*
 * Passes the command line to Run, whose result becomes the exit code.
 */
#include "VantrimCmd4.h"

int main(int argc, char** argv) { return vantrim::VantrimCmd4::Run(argc, argv); }
