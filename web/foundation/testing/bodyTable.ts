// Answers whose bodies behave like the host's: each holds an entry in a table
// until it is read to its end or cancelled.

export interface BodyTable {
  answer(status: number, text?: string): Response;
  /** Bodies neither read to the end nor cancelled. */
  open(): number;
}

export function bodyTable(): BodyTable {
  let open = 0;
  return {
    answer(status, text = "{}") {
      open += 1;
      let sent = false;
      let released = false;
      const release = () => {
        if (!released) open -= 1;
        released = true;
      };
      // High-water mark 0: nothing is pulled until the page reads.
      const body = new ReadableStream<Uint8Array>(
        {
          pull(controller) {
            if (sent) {
              controller.close();
              release();
            } else controller.enqueue(new TextEncoder().encode(text));
            sent = true;
          },
          cancel: release,
        },
        { highWaterMark: 0 },
      );
      return new Response(body, { status });
    },
    open: () => open,
  };
}
