// The test programs of com_program.h, opcode by opcode.
#include "com_program.h"

namespace com {

// Creates OUT.TXT in the current directory, writes its command tail and CR LF there, and ends
// with exit code 7 (1 when the file cannot be made).
std::string write_program() {
    Com c;
    c.op({0xB4, 0x3C, 0x31, 0xC9})  // mov ah,3Ch (create); xor cx,cx
        .addr({0xBA}, "name")       // mov dx,name
        .op({0xCD, 0x21})
        .jump(0x72, "fail")
        .op({0x89, 0xC3})                    // mov bx,ax
        .op({0xB4, 0x40})                    // mov ah,40h
        .op({0x8A, 0x0E, 0x80, 0x00})        // mov cl,[80h] (the tail's length)
        .op({0x30, 0xED})                    // xor ch,ch
        .op({0xBA, 0x81, 0x00, 0xCD, 0x21})  // mov dx,81h (the tail); int 21h
        .op({0xB4, 0x40, 0xB9, 0x02, 0x00})  // mov ah,40h; mov cx,2
        .addr({0xBA}, "crlf")
        .op({0xCD, 0x21})
        .op({0xB4, 0x3E, 0xCD, 0x21})        // close
        .op({0xB8, 0x07, 0x4C, 0xCD, 0x21})  // exit 7
        .label("fail")
        .op({0xB8, 0x01, 0x4C, 0xCD, 0x21})  // exit 1
        .label("crlf")
        .op({0x0D, 0x0A})
        .label("name")
        .text("OUT.TXT");
    return c.bytes();
}

// Copies A:\IN.TXT (up to 200 bytes) to its standard output; exit code 3 when it cannot.
std::string read_program() {
    Com c;
    c.op({0xB8, 0x00, 0x3D})  // mov ax,3D00h (open for reading)
        .addr({0xBA}, "name")
        .op({0xCD, 0x21})
        .jump(0x72, "fail")
        .op({0x89, 0xC3, 0xB4, 0x3F, 0xB9, 0xC8, 0x00})  // mov bx,ax; mov ah,3Fh; mov cx,200
        .addr({0xBA}, "buffer")
        .op({0xCD, 0x21})
        .jump(0x72, "fail")
        .op({0x89, 0xC1, 0xBB, 0x01, 0x00, 0xB4, 0x40})  // mov cx,ax; mov bx,1; mov ah,40h
        .addr({0xBA}, "buffer")
        .op({0xCD, 0x21})
        .op({0xB8, 0x00, 0x4C, 0xCD, 0x21})  // exit 0
        .label("fail")
        .op({0xB8, 0x03, 0x4C, 0xCD, 0x21})  // exit 3
        .label("name")
        .text("A:\\IN.TXT")
        .label("buffer");
    return c.bytes();
}

// Prints the DOS version ("6.22"), the current drive and directory ("C:\SUB") and every
// variable of its environment block, one a line.
std::string where_program() {
    Com c;
    c.op({0xB4, 0x30, 0xCD, 0x21})  // mov ah,30h: al major, ah minor
        .op({0x88, 0xE3})           // mov bl,ah
        .op({0x04, 0x30, 0x88, 0xC2})
        .call("putc")  // add al,'0'; mov dl,al
        .op({0xB2, 0x2E})
        .call("putc")                  // '.'
        .op({0x88, 0xD8, 0xD4, 0x0A})  // mov al,bl; aam: ah tens, al units
        .op({0x88, 0xC7})              // mov bh,al
        .op({0x88, 0xE2, 0x80, 0xC2, 0x30})
        .call("putc")  // mov dl,ah; add dl,'0'
        .op({0x88, 0xFA, 0x80, 0xC2, 0x30})
        .call("putc")  // mov dl,bh; add dl,'0'
        .call("crlf")
        .op({0xB4, 0x19, 0xCD, 0x21, 0x04, 0x41, 0x88, 0xC2})
        .call("putc")  // drive letter
        .op({0xB2, 0x3A})
        .call("putc")
        .op({0xB2, 0x5C})
        .call("putc")
        .op({0xB4, 0x47, 0x30, 0xD2})  // mov ah,47h; xor dl,dl (current drive)
        .addr({0xBE}, "buffer")
        .op({0xCD, 0x21})
        .addr({0xBE}, "buffer")
        .call("puts")
        .call("crlf")
        .op({0x8E, 0x06, 0x2C, 0x00, 0x31, 0xF6})  // mov es,[2Ch]; xor si,si
        .label("variable")
        .op({0x26, 0x8A, 0x14, 0x84, 0xD2})  // mov dl,es:[si]; test dl,dl
        .jump(0x74, "done")
        .label("char")
        .op({0x26, 0x8A, 0x14, 0x46, 0x84, 0xD2})  // mov dl,es:[si]; inc si; test dl,dl
        .jump(0x74, "end")
        .call("putc")
        .jump(0xEB, "char")
        .label("end")
        .call("crlf")
        .jump(0xEB, "variable")
        .label("done")
        .op({0xB8, 0x00, 0x4C, 0xCD, 0x21})
        .label("putc")
        .op({0xB4, 0x02, 0xCD, 0x21, 0xC3})
        .label("puts")  // DS:SI
        .op({0x8A, 0x14, 0x46, 0x84, 0xD2})
        .jump(0x74, "ret")
        .call("putc")
        .jump(0xEB, "puts")
        .label("ret")
        .op({0xC3})
        .label("crlf")
        .op({0xB2, 0x0D})
        .call("putc")
        .op({0xB2, 0x0A})
        .call("putc")
        .op({0xC3})
        .label("buffer");
    return c.bytes();
}

std::string slow_program() {
    Com c;
    c.op({0xB8, 0x40, 0x00, 0x8E, 0xC0})  // mov ax,40h; mov es,ax (the BIOS data)
        .op({0x26, 0x8B, 0x1E, 0x6C, 0x00, 0x83, 0xC3, 0x24})  // mov bx,es:[6Ch]; add bx,36
        .label("wait")
        .op({0x26, 0xA1, 0x6C, 0x00, 0x39, 0xD8})  // mov ax,es:[6Ch]; cmp ax,bx
        .jump(0x72, "wait")
        .op({0xB8, 0x07, 0x4C, 0xCD, 0x21});
    return c.bytes();
}

}  // namespace com
