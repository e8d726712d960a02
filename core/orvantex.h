// The program's entry: start-up, the main menu and the way out.
#pragma once

int OrvantexMain(int argc, char** argv);
