"""The exceptions and warnings of the package.

Each names the package as its module, so that tracebacks and reprs say
``ombrelt.Error``, the name users catch, not this private module's."""


class Error(Exception):
    """A call of the library failed; ``str(error)`` is the library's message."""


class Cancelled(Error):
    """The call was cancelled (``Separator.cancel()`` from another thread, or a
    progress callable that returned true); nothing was written."""


class InputWarning(UserWarning):
    """The input held something the library had to mend, e.g. samples that
    were NaN or infinite and were taken as silence; the call went ahead, and
    ``str(warning)`` is the library's message."""


class OutputWarning(UserWarning):
    """An output was written with a change the library had to make, e.g. a
    16- or 24-bit stem whose samples beyond full scale were clipped; the
    call went ahead, and ``str(warning)`` is the library's message, which
    begins with the output's name ("instrumental: ...")."""


for _public in (Error, Cancelled, InputWarning, OutputWarning):
    _public.__module__ = "ombrelt"
del _public
