@ECHO OFF
REM Starts the Helixar/PC 3.5 stand-in from its program directory.
HXMAIN %1 %2 %3
