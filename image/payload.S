@ The packed kernel. Assembled anew for every kernel by cmake/pack_image.cmake, which supplies
@ the stream and KERNEL_SIZE.

        .section .payload, "a"
        .global compressed_payload, inflated_size_trailer, payload_end

compressed_payload:
        .incbin "kernel.xz"
inflated_size_trailer:
        .4byte  KERNEL_SIZE
payload_end:
