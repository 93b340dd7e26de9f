Placeholder for the old start loader of earlier releases.
The installer removes it from the program directory after installation.
