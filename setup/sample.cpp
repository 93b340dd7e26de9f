// SETUP's sample data copy: offers the sample data, waits for the sample floppy and fills SAMPLE
// below the data directory, which is current on entry and again on return; a failed copy is
// offered again. Texts go to the sample box (screen columns 12 to 49, rows 7 to 17).
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "pc/conio.h"
#include "pc/dos.h"
#include "setup.h"

using namespace conio;

// Copies `name` (a file or a wildcard group) from the source drive `convert` into the current
// directory; whether it failed with something there to copy. COPY also fails when nothing
// matches, and a sample floppy without *.DOP files was never a fault.
static int sample_copy_failed(const char* convert, const char* name) {
    char buildcopy[80];
    dos::ffblk found;
    std::strcpy(buildcopy, "COPY ");
    std::strcat(buildcopy, convert);
    std::strcat(buildcopy, name);
    std::strcat(buildcopy, " > nul");
    if (!run_failed(dos::system(buildcopy))) return 0;
    std::strcpy(buildcopy, convert);
    std::strcat(buildcopy, name);
    if (dos::findfirst(buildcopy, &found, 0) != 0) return 0;
    dos::findclose(&found);
    return 1;
}

void prompt_for_data() {
    char convert[4];
    char buildcopy[80];
    char ans;
    int failed;

    convert[0] = drive1;
    convert[1] = ':';
    convert[2] = 0;

    window(12, 7, 49, 17);
    textbackground(BLUE);
    textcolor(WHITE);
    clrscr();
    cprintf("\n\r  If chosen, the Sample Data files");
    cprintf("\n\r  will be copied to the SAMPLE");
    cprintf("\n\r  subdirectory.  If this is NOT");
    cprintf("\n\r  your first installation,");
    cprintf("\n\r  answering yes will overwrite");
    cprintf("\n\r  existing sample data.");
    cprintf("\n\n\r  Do you want to copy Sample Data.");
    cprintf("\n\r    [Y/N]: ");
    do {
        ans = std::toupper(getch());
    } while (ans != 'Y' && ans != 'N');
    if (ans == 'N') return;

    textbackground(RED);
    clrscr();
    cprintf("\n\r  Be sure your Sample Data Disk\n\r  in Drive %s", convert);
    cprintf("\n\n\n\r  Press any key to continue...");
    cprintf("\n\n\r  If you do not have a Sample ");
    cprintf("\n\r  Data diskette press ESC to skip");
    cprintf("\n\r  this procedure.");
    if (getch() == 27) return;

    dos::mkdir("SAMPLE");
    dos::system("CD SAMPLE");

    for (;;) {
        std::strcpy(buildcopy, convert);
        std::strcat(buildcopy, "MASTER");
        while (dos::access(buildcopy, 0) != 0) {
            clrscr();
            cprintf("\n\r");
            cprintf(" Place your Sample Data Disk\n\r");
            cprintf(" In Source Drive.");
            cprintf("\n\n\r Press any key to continue.");
            putch(7);
            if (getch() == 27) {
                window(1, 1, 80, 25);
                clrscr();
                cprintf("\n\rHelixar installation aborted.");
                std::exit(0);
            }
        }

        clrscr();
        gotoxy(2, 2);
        cprintf("\n\n\r   -> copying...");
        append_master = 1;
        // Every copy runs, as when nothing is looked at; then all must have done their part.
        failed = sample_copy_failed(convert, "master");
        failed |= sample_copy_failed(convert, "*.DAT");
        failed |= sample_copy_failed(convert, "*.DOP");
        if (!failed) break;
        retry_prompt("The sample data could not be copied.");
        window(12, 7, 49, 17);
        textbackground(RED);
        textcolor(WHITE);
    }
    dos::system("CD..");
}
