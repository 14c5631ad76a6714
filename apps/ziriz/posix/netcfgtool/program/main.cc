/*
 * Hands the command line to NetcfgMain and exits with its result.
 */
#include "netcfgtool.h"

int main(int argc, char **argv)
{
    return NetcfgMain(argc, argv);
}
