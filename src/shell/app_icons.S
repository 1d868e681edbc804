/* The two window icons, carried in the program as data. */
    .section .rodata
    .balign 16
    .global vexil_default_icon_png
vexil_default_icon_png:
    .incbin VEXIL_DEFAULT_ICON
    .global vexil_default_icon_png_end
vexil_default_icon_png_end:
    .balign 16
    .global vexil_night_city_icon_png
vexil_night_city_icon_png:
    .incbin VEXIL_NIGHT_CITY_ICON
    .global vexil_night_city_icon_png_end
vexil_night_city_icon_png_end:
    .section .note.GNU-stack,"",@progbits
