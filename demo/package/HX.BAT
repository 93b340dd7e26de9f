@ECHO OFF
REM The stand-in package has no program of its own: it shows what it is.
TYPE HXMAIN.TXT
