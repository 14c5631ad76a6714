@echo off
rem Runs once after an unattended Windows setup: installs the guest tools from the floppy.
copy /y a:\upgrader.exe "%TEMP%\upgrader.exe"
start /wait "" "%TEMP%\upgrader.exe" /s
del "%TEMP%\upgrader.exe"
