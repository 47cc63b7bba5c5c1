/* A plain C program against the engine's public header: the header must
 * compile as C, the records keep their sizes there, and the functions link
 * with C names. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "xldl.h"

int main(void) {
    XL_TaskInfo info;
    XL_TaskParam param;
    if (sizeof param != 26564 || sizeof info != 1429) {
        fprintf(stderr, "record sizes %zu and %zu\n", sizeof param, sizeof info);
        return 1;
    }
    if (offsetof(XL_TaskInfo, nTotalSize) != 1048 || offsetof(XL_TaskParam, IsResume) != 18368) {
        fprintf(stderr, "field offsets differ from the C++ view\n");
        return 1;
    }
    memset(&info, 0, sizeof info);
    /* An unknown handle is answered with 0 and nothing else. */
    if (XL_QueryTaskInfoEx(12345, &info) != 0 || XL_StartTask(12345) != 0) {
        fprintf(stderr, "an unknown handle was accepted\n");
        return 1;
    }
    return 0;
}
