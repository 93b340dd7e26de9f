// SETUP's shared installation state and the procedures the steps call on one another.
// Every variable lives for the whole run and starts zero unless given a value where it is
// defined (main.cpp). Drive letters are upper case; a drive number counts A as 1.
// Screen positions are (column, row) from 1, inside the current console window.
#pragma once

// Shared installation state.
extern char drive1;              // source floppy letter, 'A' or 'B'
extern char drive2;              // program drive letter, 'C' to 'Z'
extern short chkfreedrv;         // program drive number, for the free-space check
extern unsigned char myhdrive;   // program drive number, for the free-space display
extern char path[80];            // program directory, D:\HX; upper case once shown
extern char chgdrive[128];       // program drive letter and colon, D:
extern char chgdir[128];         // program directory without its drive, for a CD command
extern short append_master;      // 1 once the sample data copy has begun
extern const char* header;       // title line of the numbered menu
extern const char* menuarr[10];  // items of the numbered menu

// Buffers of one step each.
extern char hxdirdefault[5];
extern char hxdirbuffer[128];
extern char hxdir[200];
extern char ddriv[200];
extern char spawn_path[60];  // room for a 52-character data directory and its drive
extern char temp[128];
extern char temp2[128];

// Driver.
[[noreturn]] void finish_msg();

// Screen.
void title();
void status_line();
void sticks(short x, short y, const char* text);
short center(short row, const char* ln, ...) __attribute__((format(printf, 2, 3)));
short menu(short n, short cflag);
void findmemory();
void findverofdos();

// Keyboard.
void flush_keys();
short get_key(short echo);
short get_str(short str_len, char* str);
[[noreturn]] void abort_by_user();

// Target selection.
void proceed();
char get_drive2();
void get_dir(char drive);
void get_disp_bytes(int hdrive);
void show_space();
void get_bytes();
bool entry_refused(const char* entry);
extern const char bad_character[];
const char* dir_refusal(const char* dir, int parent_needed);

// Extraction.
int copy_program();
int copy_type_1();
int copy_type_2();
int copy_type_3();
int copy_type_4();
int copy_type_5();
int check_disk();
bool run_failed(int status);

// Configuration.
void set_constants();
void prompt_for_data();
void retry_prompt(const char* what);
