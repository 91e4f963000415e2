/*
 * Program entry point: tunes the heap, then runs the application.
 */
#include "Startup.h"

#include "platform/HeapPages.h"

int main(int argc, char** argv)
{
    velmora::tuneHeapForLargeRuns();
    return velmora::runVelmora(argc, argv);
}
