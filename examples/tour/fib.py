"""Fibonacci numbers, three ways: a sample for the preview pane."""
from functools import lru_cache


def fib_loop(n: int) -> int:
    a, b = 0, 1
    for _ in range(n):
        a, b = b, a + b
    return a


@lru_cache(maxsize=None)
def fib_memo(n: int) -> int:
    return n if n < 2 else fib_memo(n - 1) + fib_memo(n - 2)


def fib_gen(limit: int):
    a, b = 0, 1
    while a < limit:
        yield a
        a, b = b, a + b


if __name__ == "__main__":
    print([fib_loop(i) for i in range(10)])
    print(fib_memo(80), list(fib_gen(100)))
