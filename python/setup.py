# The extension module is built by CMake beside these files (the build tree's
# python/ directory); this only packs it. A distribution with a native part is
# marked as such, so that its wheel is tagged for this platform and interpreter.
from setuptools import setup
from setuptools.dist import Distribution


class PrebuiltExtensionDistribution(Distribution):
    def has_ext_modules(self):
        return True


setup(distclass=PrebuiltExtensionDistribution)
