import pytest

pytest.register_assert_rewrite("support")

from support.image import Image, demo_kernel


@pytest.fixture(scope="session")
def image(tmp_path_factory):
    """The demo kernel as it is, for where every instruction is watched."""
    return Image(tmp_path_factory.mktemp("image"), demo_kernel())


@pytest.fixture(scope="session")
def large_image(tmp_path_factory):
    """A kernel several times as large as the image, and of an odd size."""
    return Image(tmp_path_factory.mktemp("large"), demo_kernel(600_001))
