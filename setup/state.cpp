// SETUP's shared installation state and the buffers of single steps, each declared once here.
// Everything is static, zero at start unless given a value.
#include "setup.h"

char drive1;
char drive2;
short chkfreedrv;
unsigned char myhdrive;
char path[80];
char chgdrive[128];
char chgdir[128];
short append_master;
const char* header;
const char* menuarr[10];

char hxdirdefault[5] = "HX";
char hxdirbuffer[128];
char hxdir[200];
char ddriv[200];
char spawn_path[60];
char temp[128];
char temp2[128];
