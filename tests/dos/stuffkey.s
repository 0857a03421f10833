# Puts one key ("a") into the BIOS keyboard buffer through the BIOS's store-key service and
# ends: the probe's reading of a waiting key is checked with it.
        .code16
        .text
        .globl start
start:
        mov     $0x05, %ah
        mov     $0x1E61, %cx            # scan code 0x1E, character 'a'
        int     $0x16
        mov     $0x4C00, %ax
        int     $0x21
